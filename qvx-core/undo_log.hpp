// The lines an undo adds to the folder's rename log, so that the log says what was undone. The
// log only tells: where the files of an interrupted undo are is never read from it (the undo
// record and the names in the folder tell it), so a line that cannot be written costs the log
// that line, and the undo tells it once as a log issue.
//
// A plain value used by one undo on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/fd_io.hpp"
#include "qvx-core/op_error.hpp"

namespace qvx {

class UndoLog {
  public:
    explicit UndoLog(std::filesystem::path log_path) : path_(std::move(log_path)) {}

    // Adds `line` at the end of the log (a log that is gone starts again with its byte order
    // mark). Lines are gathered and written a few dozen kilobytes at a time: a line lost to a
    // kill is written by the finish, which tells what was done by the names in the folder. The
    // first write that fails adds one issue to `issues`; nothing more is written then.
    void add(const std::string& line, std::vector<Issue>& issues);
    // Writes the lines gathered so far.
    void flush(std::vector<Issue>& issues);

    // Adds `line` as `add` does and makes it durable at once (a log that cannot be made longer in
    // place is written anew with it); false when it is not on the disk.
    bool start(const std::string& line, std::vector<Issue>& issues);

    // Cuts the log back to `length` bytes (the line of an undo that did not go ahead after all);
    // every error is ignored.
    void take_back(std::uint64_t length);

    // Writes the lines that a log which cannot be made longer in place (some FUSE drivers of FAT
    // cards) kept back, by writing the log anew with them; a failure adds one issue.
    void finish(std::vector<Issue>& issues);
    bool has_pending() const { return !pending_.empty() || !buffer_.empty(); }

  private:
    static constexpr std::size_t kFlushBytes = 64 * 1024;
    void write(const std::string& text, std::vector<Issue>& issues);

    std::filesystem::path path_;
    fs::OwnedFd fd_;  // held open for appending from the first line on
    bool tried_ = false;
    bool rewrite_ = false;
    std::string pending_;  // lines kept back for the rewrite
    std::string buffer_;   // lines gathered, not yet written
};

}  // namespace qvx
