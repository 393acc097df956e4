// Copying files from a drive or a device into the destination so that the destination never
// shows a partial copy under a file's name, at the speed of the disk. Each file's bytes go into
// a new temporary file beside its target (".<name>.quonderavelix-<8 hex digits>.part"), which
// its writer keeps open and locked (so a clean-up of crash leftovers never takes it) until it
// is published. Durability is paid per batch, not per file (see `PublishBatch`): the batch waits
// for all their data, then renames each into place without replacing anything, and only then
// flushes each folder that received names, once. A source may be deleted only after that. Every
// file is named relative to its folder's open handle (`FilePlace`, see destination_folders.hpp),
// never by a whole path, so a folder swapped for a link meanwhile cannot send a copy elsewhere.
//
// One job's thread uses these; nothing is shared between threads.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/external/destination_folders.hpp"
#include "app/shell/jobs.hpp"
#include "platform/fs_sync.hpp"

namespace qvx::external {

inline constexpr std::size_t kCopyChunkBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kEarlyWritebackBytes = 1024 * 1024;

// Why a copy did not complete. `interrupted`: the cancel flag stopped it ("cancelado").
// `source_changed`: the source's length when the copy ended was not the number of bytes copied
// (no text: the caller says it in its own words).
struct TransferError {
    bool interrupted = false;
    std::string text;  // the system's message, or the program's own text
    int code = 0;      // errno when the system refused
    bool source_changed = false;
    // The temporary could not be made at all (what a file system refusing the name answers),
    // as opposed to a failure while its bytes were written.
    bool not_created = false;
};

// What a file was when it was looked at: enough to tell afterwards that a name still holds that
// very file, unchanged (its device and inode numbers, length and modification time).
struct FileIdentity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& st);

// A file's place: its folder, open, and its name there (one component). `path` is the same
// place written as a path, for texts and reports only; nothing is opened or renamed by it.
struct FilePlace {
    FolderHandle folder;
    std::string name;
    std::filesystem::path path;
};

// The place of `path`: its parent folder opened as the path names it (links followed: a path
// given whole is the caller's own choice), and its last component; the errno otherwise.
std::expected<FilePlace, int> place_of(const std::filesystem::path& path);

// The place of `name` in the open `folder`, whose path is `folder_path`.
FilePlace place_in(FolderHandle folder, const std::filesystem::path& folder_path, std::string name);

// A temporary copy, open until it is made durable, and deleted when dropped unless published.
class TemporaryCopy {
  public:
    TemporaryCopy(FilePlace place, std::uint64_t bytes) : place_(std::move(place)), bytes_(bytes) {}
    TemporaryCopy(TemporaryCopy&& other) noexcept;
    TemporaryCopy& operator=(TemporaryCopy&&) = delete;
    TemporaryCopy(const TemporaryCopy&) = delete;
    ~TemporaryCopy();

    const std::filesystem::path& path() const { return place_.path; }
    const FilePlace& place() const { return place_; }
    std::uint64_t bytes() const { return bytes_; }
    void set_bytes(std::uint64_t bytes) { bytes_ = bytes; }
    // The open temporary, -1 once closed.
    int fd() const { return fd_; }
    // Takes ownership of the open descriptor of the temporary (closed when dropped) and locks
    // it, marking the file as a writer's work in progress.
    void adopt(int fd);
    // Starts writing the bytes of a large copy (at least kEarlyWritebackBytes) to the disk now,
    // while the next file is copied, so that the batch's flush finds little left to wait for.
    // A small copy waits for that flush, where its data goes out together with the others'
    // (started one by one, a few hundred small files cost more than their flush). A hint.
    void start_writeback() const;
    // Waits until the file's bytes are on the disk, then closes it.
    std::expected<void, TransferError> make_durable();
    // Closes the file whose bytes are known to be on the disk; a failed close is returned.
    std::expected<void, TransferError> close_durable();
    // Forgets the file: it was renamed into place (or is gone); its lock goes with its name.
    void release();
    // Gives the open file these access and modification times, both (a FUSE exFAT driver
    // drops the modification time too when the access time is left out), and keeps them to
    // give them again to the published file where the rename did not keep them (the FUSE FAT
    // driver dates a renamed entry afresh). A file system that cannot keep them still gets the
    // copy.
    void set_times(const struct timespec& accessed, const struct timespec& modified);
    // Gives the file now at `target` the times set before, when they did not survive the move.
    // True when the file showed exactly the times set (nothing was given again).
    bool restore_times(const FilePlace& target) const;
    // The file these bytes were read from, as it was when the copy was made (see
    // `copy_to_temporary`), and this temporary itself: the copy of a drive's file is the job's
    // own only while its name holds `written` and the drive's name still holds `source`.
    const FileIdentity& source() const { return source_; }
    const FileIdentity& written() const { return written_; }
    void set_source(const FileIdentity& source) { source_ = source; }
    // What the open source showed once its bytes were read (times, mode, owner): what a note of
    // it needs before it is set aside, without asking its disk again.
    const struct stat& source_seen() const { return source_seen_; }
    void set_source_seen(const struct stat& seen) { source_seen_ = seen; }

  private:
    FilePlace place_;
    std::uint64_t bytes_ = 0;
    std::optional<std::array<struct timespec, 2>> times_;
    FileIdentity source_;
    struct stat source_seen_ {};
    FileIdentity written_;
    int fd_ = -1;
    // A second descriptor of the same open file, kept once `fd_` is closed so that the file
    // stays locked (a writer's work, which no clean-up of leftovers takes) until it has its name.
    int hold_ = -1;
    void keep_locked();
};

// The temporary name for `name` with the given number.
std::string temporary_copy_name(std::string_view name, std::uint32_t number);
// The length of every temporary name for a name of `name_bytes` bytes.
std::size_t temporary_copy_name_bytes(std::size_t name_bytes);

inline constexpr int kTemporaryNameTries = 16;
inline constexpr std::uint64_t kFlushEachFileBytes = 32ull * 1024 * 1024;
inline constexpr std::size_t kMinBatchFiles = 16;

// Creates the temporary file for `target` in its folder, open for writing and locked, with
// create-new semantics: at most kTemporaryNameTries numbers are tried, each from `number`
// (a fresh number of this process when empty); a name that exists gives the next. The errno of
// the last failure otherwise (EEXIST when every name was taken).
std::expected<TemporaryCopy, int> create_temporary_copy(
    const FilePlace& target, const std::function<std::uint32_t()>& number = {});
// The same for a target given as a path (see `place_of`).
std::expected<TemporaryCopy, int> create_temporary_copy(
    const std::filesystem::path& target, const std::function<std::uint32_t()>& number = {});

// Copies the regular file `source` (a link is refused) into a new temporary file beside
// `target` (see `create_temporary_copy`), whose folder must exist, in chunks through `copier`
// (the job's, kCopyChunkBytes long). A large file (kEarlyWritebackBytes or more) fails at once
// with "File exists" when something is at `target` already; for any file, publishing refuses
// to replace it. `after_chunk` receives the bytes written so far after every chunk. Fails
// with `source_changed` when the open source's length at the end differs from what was
// copied. The copy has the source's times and knows what it was read from (`source()`); it is
// not yet durable (see `PublishBatch`).
std::expected<TemporaryCopy, TransferError> copy_to_temporary(
    const FilePlace& source, const FilePlace& target, fs::ChunkCopier& copier,
    const shell::CancelFlag& cancel, const std::function<void(std::uint64_t)>& after_chunk,
    const std::function<std::uint32_t()>& number = {});
// The same for a source given as a path (opened as it names it, links followed but the last).
std::expected<TemporaryCopy, TransferError> copy_to_temporary(
    const std::filesystem::path& source, const FilePlace& target, fs::ChunkCopier& copier,
    const shell::CancelFlag& cancel, const std::function<void(std::uint64_t)>& after_chunk,
    const std::function<std::uint32_t()>& number = {});
// The same for a target given as a path (see `place_of`).
std::expected<TemporaryCopy, TransferError> copy_to_temporary(
    const std::filesystem::path& source, const std::filesystem::path& target,
    fs::ChunkCopier& copier, const shell::CancelFlag& cancel,
    const std::function<void(std::uint64_t)>& after_chunk,
    const std::function<std::uint32_t()>& number = {});

// Renames the (durable) temporary to `target` without replacing anything. The folder is not
// flushed; the temporary is left for its owner to delete on failure.
std::expected<void, TransferError> publish_file(TemporaryCopy& copy, const FilePlace& target);

// When a batch of temporaries is due to be made durable and published: at most this many
// files, bytes, or seconds (on the job's clock) since its first file was written, so a file
// shows under its name, and its source may go, within a few seconds. Each file of a batch holds
// a descriptor open until the batch lands, so a batch also holds at most a quarter of the
// descriptors the process may open (two batches may be open at once, and the rest of the
// program needs its own; at least kMinBatchFiles).
struct BatchLimits {
    std::size_t files = 1024;
    std::uint64_t bytes = 256ull * 1024 * 1024;
    std::chrono::steady_clock::duration age = std::chrono::seconds(2);
};

// The temporaries of one job waiting to be published together; the caller decides what each
// entry means through its index. Per batch, the costs that matter are paid once rather than
// per file: one flush of the file system for the data of all of them (a per-file fdatasync
// would send one journal commit or one disk cache flush per file; when that flush reports a
// failure, each file is flushed on its own to find the ones that failed), and one flush per
// folder for the names. Where the files are few and large (kFlushEachFileBytes or more on
// average), each is flushed on its own, and each folder, instead.
class PublishBatch {
  public:
    struct Entry {
        std::size_t index = 0;  // the caller's
        TemporaryCopy copy;
        FilePlace target;
    };
    // What became of one entry.
    struct Outcome {
        std::size_t index = 0;
        std::filesystem::path target;  // the place's path, for reports
        FilePlace place;
        std::uint64_t bytes = 0;
        std::expected<void, TransferError> published;  // the data flush, or the rename
        bool folder_durable = false;  // the target's folder entry reached the disk too
        FileIdentity source;          // what the copy was read from (see `TemporaryCopy::source`)
        struct stat source_seen {};   // the same, whole (see `TemporaryCopy::source_seen`)
        FileIdentity written;         // the copy itself
    };

    explicit PublishBatch(BatchLimits limits = {});

    // Makes `publish` look at `stop` before each rename: once it is set, the files not yet named
    // are not named (their outcome is `interrupted`) and their temporaries go with the batch.
    void stop_on(shell::CancelFlag stop) { stop_ = std::move(stop); }

    bool empty() const { return entries_.empty(); }
    // Adds a complete temporary written at `now`.
    void add(std::size_t index, TemporaryCopy copy, FilePlace target,
             std::chrono::steady_clock::time_point now);
    // True when the batch reached one of its limits at `now`.
    bool due(std::chrono::steady_clock::time_point now) const;
    // Makes every temporary durable, renames each into place in the order added (calling
    // `before_rename` first, when given; none once the stop is set), calls `after_rename` for
    // each one that got its name (before any folder is flushed, for work that renames further
    // in that folder), then flushes each folder that received a name once. Empties the batch.
    std::vector<Outcome> publish(const std::function<void(const Outcome&)>& after_rename = nullptr,
                                 const std::function<void()>& before_rename = nullptr);

  private:
    BatchLimits limits_;
    shell::CancelFlag stop_;
    std::vector<Entry> entries_;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point first_{};
};

// True when both paths reach one and the same file (links followed); false when either
// cannot be examined.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes a folder so the names inside it survive a power cut; file systems that cannot
// flush a folder count as durable.
bool sync_folder(const std::filesystem::path& folder);

// What two files were when their bytes were found equal, so that a later step of the same run
// can tell that neither changed since without reading them again (`unchanged_since_compared`):
// each one's identity and the time of its last change (ctime, which no program can set back),
// and when the comparison began.
struct ComparedFiles {
    FileIdentity source;
    std::int64_t source_changed_ns = 0;
    FileIdentity copy;
    std::int64_t copy_changed_ns = 0;
    std::int64_t compared_ns = 0;  // the system's clock when the comparison began
};

// Whether the regular file at `place` (a link there not followed) holds exactly the bytes of
// the regular file `source`: its size first, then every byte. False when either cannot be read.
// When they are equal and `seen` is given, it receives what the two files were.
bool same_bytes(const std::filesystem::path& source, const FilePlace& place,
                ComparedFiles* seen = nullptr);

// True when the files `source` and `copy` (as examined now) are still, unchanged, the files
// `compared` found equal: the same identities and change times, both changed last well before
// the comparison began (a change within the clock's coarse step could otherwise leave the
// change time as it was). A caller trusts it only where inode numbers hold for a file's life.
bool unchanged_since_compared(const ComparedFiles& compared, const struct stat& source,
                              const struct stat& copy);

// Whether the open regular files `a` and `b` hold the same bytes, read from their starts.
bool same_content(int a, int b);

}  // namespace qvx::external
