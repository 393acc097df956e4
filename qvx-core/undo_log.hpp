// The lines an undo adds to the folder's rename log, so that the log says what was undone. The
// log only tells: nothing is ever read back from it (the undo's record says which lines were
// written), so a line that cannot be written costs the log that line, and the undo tells it once
// as a log issue.
//
// A plain value used by one undo on one thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fd_io.hpp"
#include "qvx-core/op_error.hpp"

namespace qvx {

class UndoLog {
  public:
    explicit UndoLog(std::filesystem::path log_path) : path_(std::move(log_path)) {}

    const std::filesystem::path& path() const { return path_; }
    // Gathers `line` for the next `finish`.
    void add(const std::string& line) { buffer_ += line; }
    // The bytes gathered and not yet written.
    std::size_t buffered() const { return buffer_.size(); }

    // Writes the lines gathered at the end of the log (a log that is gone starts again with its
    // byte order mark; a log that cannot be made longer in place, as on some FUSE drivers of FAT
    // cards, is written anew with them). The first write that fails adds one issue to `issues`;
    // nothing more is written then.
    void finish(std::vector<Issue>& issues);

  private:
    void write(const std::string& text, std::vector<Issue>& issues);

    std::filesystem::path path_;
    fs::OwnedFd fd_;  // held open for appending from the first line on
    bool tried_ = false;
    bool rewrite_ = false;
    std::string pending_;  // lines kept back for the rewrite
    std::string buffer_;   // lines gathered, not yet written
};

}  // namespace qvx
