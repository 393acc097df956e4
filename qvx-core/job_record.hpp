// A job's own record on disk: a file of entries appended one after the other, each framed so
// that it stands alone. An entry is a 4-byte checksum (CRC-32C of the type and the payload), a
// 4-byte payload length (both little-endian), a type byte and the payload. A kill can tear only
// the last entry; a record damaged by hand loses only the entries whose checksums fail: the
// reader skips each such stretch (looking for the next whole entry byte by byte) and counts it,
// and everything before and after it is still read.
//
// Payloads are built and read with `RecordOut` and `RecordIn`: unsigned numbers as varints,
// names as their length and their bytes, never re-encoded.
//
// A `JobRecordWriter` is used by one job on one thread; the functions are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/fs.hpp"

namespace qvx {

struct RenamePair;

// CRC-32C (Castagnoli) of `data`.
std::uint32_t crc32c(std::string_view data);

// One entry as read back.
struct JobEntry {
    std::uint8_t type = 0;
    std::string payload;
    bool operator==(const JobEntry&) const = default;
};

// The framed bytes of one entry.
std::string frame_entry(std::uint8_t type, std::string_view payload);

struct JobRecordRead {
    std::vector<JobEntry> entries;  // the whole entries, in order
    std::size_t damaged = 0;        // stretches of bytes that held no whole entry (a torn tail too)
};
// The entries of `bytes` (see the file comment).
JobRecordRead read_job_entries(std::string_view bytes);

// Appends entries to a record file. Each `append` is one write of the whole framed entry, so a
// kill of the process loses no entry that `append` returned from; `sync` makes them durable
// against a power cut.
class JobRecordWriter {
  public:
    JobRecordWriter() = default;
    // Creates the record at `path` anew (an earlier file there is replaced) with `first` as its
    // first entry, durably (the file and its folder entry) before it returns.
    static fs::Result<JobRecordWriter> create(const std::filesystem::path& path, std::uint8_t type,
                                              std::string_view first);
    // Opens the record at `path` to go on appending to it.
    static fs::Result<JobRecordWriter> reopen(const std::filesystem::path& path);

    bool is_open() const { return fd_.get() >= 0; }
    fs::Result<void> append(std::uint8_t type, std::string_view payload);
    // Appends entries already framed (`frame_entry`), in one write.
    fs::Result<void> append_framed(std::string_view entries);
    fs::Result<void> sync();

  private:
    fs::OwnedFd fd_;
};

// A job's record as the job writes it: a hook before each entry (crash tests stop the process
// there), a flush every 256 entries (a kill loses none of them, a power cut at most these), and
// after the first failing write nothing more, so that the job goes on and tells it once. One
// with no record keeps nothing.
class JobRecordKeeper {
  public:
    JobRecordKeeper() = default;
    explicit JobRecordKeeper(JobRecordWriter writer) : writer_(std::move(writer)), open_(true) {}

    void put(std::uint8_t type, std::string_view payload);
    void sync();
    // A record is kept and no write failed.
    bool keeping() const { return open_ && !failed_; }
    bool failed() const { return failed_; }
    void set_before_entry(std::function<void()> hook) { before_entry_ = std::move(hook); }

  private:
    JobRecordWriter writer_;
    std::function<void()> before_entry_;
    std::size_t since_sync_ = 0;
    bool open_ = false;
    bool failed_ = false;
};

// Builds a payload.
class RecordOut {
  public:
    RecordOut& number(std::uint64_t value);
    RecordOut& bytes(std::string_view value);
    // A count, then each name as `bytes`.
    RecordOut& names(const std::vector<std::string>& values);
    // A count, then each pair's old and new name as `bytes`.
    RecordOut& pairs(const std::vector<RenamePair>& values);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Reads a payload; every read after the first that fails answers none.
class RecordIn {
  public:
    explicit RecordIn(std::string_view text) : text_(text) {}
    std::optional<std::uint64_t> number();
    std::optional<std::string> bytes();
    // Appends to `into` what `RecordOut::names` wrote; false when the payload ends first.
    bool names(std::vector<std::string>& into);
    // Appends to `into` what `RecordOut::pairs` wrote; false when the payload ends first.
    bool pairs(std::vector<RenamePair>& into);
    bool at_end() const { return text_.empty(); }

  private:
    std::string_view text_;
    bool failed_ = false;
};

}  // namespace qvx
