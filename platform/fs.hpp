// The file-system seam: the few operations on the user's files whose Linux form differs from
// the obvious one (renames that never replace, deletions that never recurse, times, the
// extended-attribute mark). Every function is a thin, thread-safe wrapper over one or two
// system calls; failures come back as values carrying errno.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::fs {

using Path = std::filesystem::path;

// A failed system call. `message()` is the system's text followed by " (os error N)".
struct OsError {
    int code = 0;
    std::string message() const;
    bool operator==(const OsError&) const = default;
};

template <typename T>
using Result = std::expected<T, OsError>;

// The system text of an errno value followed by " (os error N)".
std::string os_error_text(int code);

// Renames `from` to `to` only when nothing exists at `to` (EEXIST otherwise). Uses
// renameat2(RENAME_NOREPLACE); where the file system refuses the flag, a hard link plus unlink
// for files, and as a last resort a check of the target followed by rename() (the one accepted
// race, on file systems with neither).
Result<void> rename_no_replace(const Path& from, const Path& to);

// The same with each name relative to an open folder (`AT_FDCWD`: the working folder), the
// fallbacks too: a run that holds its folders open renames inside them, whatever has been
// renamed or swapped for a link at their paths meanwhile.
Result<void> rename_no_replace_at(int from_dir, const Path& from, int to_dir, const Path& to);

// Renames `from` over `to`, replacing it atomically. Only for our own files (settings, logs).
Result<void> rename_replace(const Path& from, const Path& to);
// The same with each name relative to an open folder.
Result<void> rename_replace_at(int from_dir, const Path& from, int to_dir, const Path& to);

// Deletes a file or link (never a folder).
Result<void> unlink_file(const Path& path);

// Deletes a file or link named relative to the open folder `dir` (never a folder).
Result<void> unlink_file_at(int dir, const Path& name);

// Removes an empty folder (never its contents).
Result<void> remove_dir(const Path& path);

// Creates a folder and its missing parents; an existing folder is no error.
Result<void> create_dirs(const Path& path);

// Bytes available to an unprivileged user on the file system holding `path`; ENOTSUP where the
// file system reports no size at all.
Result<std::uint64_t> free_space(const Path& path);

// fsync of a file, or of a folder so that a rename inside it is durable.
Result<void> sync_path(const Path& path);

// File times: the access and modification times always, the creation time when the file
// system keeps one. Times are nanoseconds since 1970-01-01 UTC.
struct FileTimes {
    std::optional<std::int64_t> created_ns;
    std::int64_t accessed_ns = 0;
    std::int64_t modified_ns = 0;
};

enum class FileType { none, regular, directory, symlink, other };

struct FileStat {
    FileType type = FileType::none;
    std::uint64_t size = 0;
    FileTimes times;
    // The file's identity on its file system (some hand out inode numbers afresh at each mount).
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

// Metadata of `path`; `follow` chooses stat or lstat semantics.
Result<FileStat> stat(const Path& path, bool follow);

// True when anything (a dangling link included) exists at `path`, links not followed.
bool exists_no_follow(const Path& path);

// Sets access and modification times (the creation time cannot be set on Linux).
Result<void> set_times(const Path& path, std::int64_t accessed_ns, std::int64_t modified_ns);
// The same through an open descriptor, for a file whose name may have been swapped meanwhile.
Result<void> set_times(int fd, std::int64_t accessed_ns, std::int64_t modified_ns);

// An extended attribute of a file (links followed). Unsupported file systems fail with ENOTSUP.
// Writing one goes through `set_xattr_no_follow` (fs_fast.hpp): the application never marks a
// link's target.
Result<std::optional<std::string>> get_xattr(const Path& path, const std::string& name);

// One entry of a folder listing. Names are bytes as the file system holds them.
struct DirEntry {
    std::string name;
    FileType type = FileType::none;  // of the entry itself, links not followed
};

// The entries of a folder except "." and "..", in the order the file system gives them.
Result<std::vector<DirEntry>> list_dir(const Path& path);

// --- Whole-file writes and reads, and a streaming folder listing (folder operations) ---

// Creates or truncates `path` and writes `data` whole. With `durable`, the data is fsynced
// before the file is closed, so a later rename of the file publishes complete content.
Result<void> write_file(const Path& path, std::string_view data, bool durable);

// The whole content of a regular file (links followed).
Result<std::string> read_file(const Path& path);

// The identity of a folder (device and inode), to recognise one reached twice in a walk, and
// the mount it was reached through (fs_mount.hpp), to keep a walk on one file system: a bind
// mount of the same device has the same device number but another mount.
struct DirId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::optional<std::uint64_t> mount_id;  // absent when the kernel does not tell
    bool operator==(const DirId&) const = default;
};

// An open folder listing read one entry at a time, in the order the file system gives them
// ("." and ".." skipped). Move-only; one thread at a time.
class DirStream {
  public:
    static Result<DirStream> open(const Path& path);
    DirStream(DirStream&& other) noexcept;
    DirStream& operator=(DirStream&& other) noexcept;
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream();

    // The next entry; absent at the end. A read error is returned once; later calls end.
    Result<std::optional<DirEntry>> next();
    // The identity of the listed folder itself.
    Result<DirId> identity() const;

  private:
    explicit DirStream(void* dir) : dir_(dir) {}
    void* dir_ = nullptr;  // DIR*
};

}  // namespace qvx::fs
