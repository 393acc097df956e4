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

#include <algorithm>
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
class RecordOut;
class RecordIn;

// A record this large is no record of ours.
inline constexpr std::uint64_t kMaxJobRecordBytes = 1ULL << 31;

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
    bool torn_tail = false;         // the last of them ends the record (an append a cut tore)
    // Damaged stretches with whole entries after them: entries lost from inside the record.
    std::size_t damaged_inside() const { return damaged - (torn_tail ? 1 : 0); }
    // The folder and the record file are the very ones the record was created as (the same
    // device and inode numbers): the inode numbers the record keeps of files still name them.
    // False on a card plugged back (it numbers its files afresh at each mount), and for a record
    // copied, restored or written by hand.
    bool same_disk = false;
    // The folder is the one the record was created in, but the record file is another: copied,
    // restored from a backup, rewritten by a sync tool or by hand. Its entries may lag behind the
    // folder: every act it plans is settled by what the disk shows.
    bool replaced = false;
    // No entry says what the record was created as, in a record with no damage: not written by
    // this program's jobs (or by a version before them).
    bool unidentified = true;
    // For each kind of act (`JobRecordKeeper::ahead`): every act of that kind on a file of index
    // below this may have taken place.
    std::vector<std::uint64_t> ahead;
    // Nothing but copies of the plan: written before any act could follow.
    bool plan_only() const {
        return std::all_of(entries.begin(), entries.end(),
                           [&](const JobEntry& e) { return e.type == entries.front().type; });
    }
    // Acts of `kind` on the file `index` may have taken place (a record damaged inside: any may
    // have; a torn tail loses only entries written after the durable windows).
    bool may_have_acted(std::uint8_t kind, std::uint64_t index) const {
        return damaged_inside() > 0 || replaced || (kind < ahead.size() && index < ahead[kind]);
    }
};
// The entries of `bytes` (see the file comment).
JobRecordRead read_job_entries(std::string_view bytes);
// The entries of the record file at `path` from its first whole entry of type `plan` on (the plan
// is written twice: a damaged first copy leaves the second); none when it cannot be read or holds
// no plan.
std::optional<JobRecordRead> read_job_record(const std::filesystem::path& path, std::uint8_t plan);
// Removes the record file at `path`, durably; false when it stays (none there is no error).
bool remove_job_record(const std::filesystem::path& path);

// A step entry (`JobRecordKeeper::put_step`) as read back: the step, the index of its file in the
// plan, and the name it carries (empty when none).
struct JobStep {
    std::uint64_t step = 0;
    std::size_t index = 0;
    std::string name;
};
// None when the entry is cut short before its index.
std::optional<JobStep> read_job_step(std::string_view payload);

// What the names in `folder` say of an act whose intent has no end (a job acts on a file one act
// at a time, so no later act changed them): `relative` is there (a link counts as itself), or
// `from` is gone and `to` is there.
bool name_here(const std::filesystem::path& folder, std::string_view relative);
bool name_moved(const std::filesystem::path& folder, std::string_view from, std::string_view to);

// What identifies a file or folder where the disk keeps it (zero: not known).
struct DiskId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const DiskId&) const = default;
};

// What identifies a source as the plan found it (none when it could not be read): its size and
// time, and its inode number (0: not known), which counts only where the record's own identity
// says the disk keeps it (`JobRecordRead::same_disk`).
struct SourceId {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t ino = 0;
    bool operator==(const SourceId&) const = default;
};
std::optional<SourceId> source_id_of(const std::filesystem::path& file);
// The file at `file` is the one `id` names. `moved`: a rename of the run may have moved it (some
// card drivers set the time then); `same_disk`: inode numbers tell.
bool is_source(const SourceId& id, const std::filesystem::path& file, bool moved, bool same_disk);
bool is_source(const SourceId& id, const fs::FileStat& file, bool moved, bool same_disk);
// Writes `id` (or that there is none) into `out`; `read_source_id` reads it back.
void put_source_id(RecordOut& out, const std::optional<SourceId>& id);
std::optional<SourceId> read_source_id(RecordIn& in);

// What the record's last identity entry (`JobRecordWriter::write_identity`) says, judged
// against the folder and the record file as they are now (`folder_now`, `record_now`): sets
// `same_disk`, `replaced` and `unidentified` of `read`.
void judge_identity(JobRecordRead& read, const std::optional<fs::FileStat>& folder_now,
                    const std::optional<fs::FileStat>& record_now);
// The framed identity entry of a record whose folder and file are `folder` and `record` (a
// record ino of 0: the disk cannot keep the record's own inode, it is rewritten whole).
std::string identity_entry(const fs::FileStat& folder, std::uint64_t record_dev,
                           std::uint64_t record_ino);

// Appends entries to a record file. Each `append` is one write of whole framed entries, so a
// kill of the process loses no entry that `append` returned from; `sync` makes them durable
// against a power cut. A writer with no file (made by default) answers EBADF.
class JobRecordWriter {
  public:
    // Creates the record at `path` anew (an earlier file there is replaced) with `first` as its
    // first entry, written twice, then what identifies the folder and the record file itself,
    // durably (the file and its folder entry) before it returns.
    static fs::Result<JobRecordWriter> create(const std::filesystem::path& path, std::uint8_t type,
                                              std::string_view first);
    // Opens the record at `path` to go on appending to it.
    static fs::Result<JobRecordWriter> reopen(const std::filesystem::path& path);

    bool is_open() const { return fd_.get() >= 0; }
    // Appends entries framed by `frame_entry`, in one write.
    fs::Result<void> append(std::string_view entries);
    fs::Result<void> sync();
    // Appends, durably, what identifies the folder `path`'s parent and the record file at `path`
    // now, for a reader to tell a record moved in or replaced from its own.
    fs::Result<void> write_identity(const std::filesystem::path& path);

  private:
    fs::OwnedFd fd_;
};

// A job's record as the job writes it, by one policy for every job: the plan durable before the
// first act (`JobRecordWriter::create`); before each act, `ahead` makes sure the record holds
// durably that acts of its kind may have reached its file, writing that ahead for the next
// `kAheadBatch` files of the plan at once (one flush per batch, never an act whose intent is not
// durable); the acts' own entries (intents and ends) are lazy: a reader settles every act of the
// window that has no end by what the disk shows. A hook runs before each entry (crash tests stop
// the process there); after the first failing write nothing more is written, so that the job goes
// on and tells it once. One with no record keeps nothing. The journals of the jobs are keepers
// with entries of their own.
inline constexpr std::size_t kAheadBatch = 512;
class JobRecordKeeper {
  public:
    // Keeps the record `writer` has open from now on.
    void keep(JobRecordWriter writer);
    void put(std::uint8_t type, std::string_view payload);
    // Before an act of `kind` (below 32) on the file `index` of the plan (see the class comment).
    void ahead(std::uint8_t kind, std::size_t index);
    // An entry of the step `step` on the file `index` of the plan, with `name` when given.
    void put_step(std::uint8_t type, std::uint64_t step, std::size_t index,
                  std::optional<std::string_view> name = std::nullopt);
    void sync();
    // A record is kept and no write failed.
    bool keeping() const { return open_ && !failed_; }
    // Called before each entry is written (crash tests stop the process there).
    void set_before_entry(std::function<void()> hook) { before_entry_ = std::move(hook); }

  private:
    JobRecordWriter writer_;
    std::function<void()> before_entry_;
    std::vector<std::uint64_t> ahead_;  // for each kind: the window durable in the record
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

// Reads a payload; every read after the first that fails answers none, so a reader may take each
// value (`value_or`) and ask `ok` once at the end.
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
    // No read failed.
    bool ok() const { return !failed_; }

  private:
    std::string_view text_;
    bool failed_ = false;
};

// A journal (a `JobRecordKeeper`) keeping the record `writer` opened, or why it could not be.
template <class Journal>
fs::Result<Journal> journal_keeping(fs::Result<JobRecordWriter> writer) {
    if (!writer)
        return std::unexpected(writer.error());
    Journal out;
    out.keep(std::move(*writer));
    return out;
}

}  // namespace qvx
