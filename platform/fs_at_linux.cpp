/*
 * Hands each operation to a system call that takes a folder descriptor and a name, turning a
 * failure into an `OsError` from `errno`. The rename is the one operation with several steps: it
 * goes down from the no-replace flag to a hard link to a check, and the caller's `way` remembers
 * where it stopped. No state is kept here between calls, and the descriptors passed in stay open
 * and belong to the caller.
 */
#include "platform/fs_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qvx::fs {

namespace {

// Must run straight after the failed call, since a further system call could overwrite `errno`.
std::unexpected<OsError> last_error() {
    return std::unexpected(OsError{errno});
}

FileType type_of(mode_t mode) {
    if (S_ISREG(mode))
        return FileType::regular;
    if (S_ISDIR(mode))
        return FileType::directory;
    if (S_ISLNK(mode))
        return FileType::symlink;
    return FileType::other;
}

std::int64_t to_ns(const struct statx_timestamp& t) {
    // 2 s and 5 ns give 2'000'000'005. Before 1970 the seconds are negative while the nanoseconds
    // still count forward: -1 s and 999'999'999 ns give -1.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::vector<std::string> names_at(int dir, const std::function<bool(std::string_view)>& wanted) {
    std::vector<std::string> out;
    // A description of its own: a dup would share (and move) the offset of `dir`.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        // `fdopendir` takes over the descriptor only on success, when `closedir` closes it; after
        // a failure it is still ours to close.
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name(e->d_name);
        // `wanted` is tested before it is called, as calling an empty `std::function` throws. The
        // view it receives points into the directory entry and must not be kept.
        if (name != "." && name != ".." && (!wanted || wanted(name)))
            out.emplace_back(name);
    }
    ::closedir(listing);
    return out;
}

Result<void> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                  const std::string& to) {
    NoReplaceWay way = NoReplaceWay::untried;
    return rename_no_replace_at(from_dir, from, to_dir, to, way);
}

Result<void> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                  const std::string& to, NoReplaceWay& way) {
    if (way == NoReplaceWay::untried || way == NoReplaceWay::flag) {
        if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) {
            way = NoReplaceWay::flag;
            return {};
        }
        // Only these codes mean the flag itself was refused. Others, such as EEXIST or ENOENT, are
        // the answer to the rename and end it here.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return last_error();
    }
    if (way != NoReplaceWay::check_then_rename) {
        struct stat st {};
        if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return last_error();
        // Linux makes no hard links to folders, so a folder goes straight to the check and leaves
        // `way` alone; a later file can still learn that links work.
        if (!S_ISDIR(st.st_mode)) {
            if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
                way = NoReplaceWay::link;
                if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
                    // Saved because removing the new name again, which leaves the file under its
                    // old name only, may change `errno`.
                    const int err = errno;
                    ::unlinkat(to_dir, to.c_str(), 0);
                    return std::unexpected(OsError{err});
                }
                return {};
            }
            if (errno == EEXIST)
                return std::unexpected(OsError{EEXIST});
            if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV)
                return last_error();
            way = NoReplaceWay::check_then_rename;
        }
    }
    // No hard links on this file system: check, then rename (the accepted race).
    if (exists_at(to_dir, to))
        return std::unexpected(OsError{EEXIST});
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0)
        return last_error();
    return {};
}

Result<void> unlink_at(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) != 0)
        return last_error();
    return {};
}

Result<FileStat> stat_at(int dir, const std::string& name) {
    struct statx sx {};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return last_error();
    FileStat out;
    out.type = type_of(sx.stx_mode);
    out.size = sx.stx_size;
    out.times.accessed_ns = to_ns(sx.stx_atime);
    out.times.modified_ns = to_ns(sx.stx_mtime);
    // Packs both device numbers into one value, major in the upper 32 bits: major 8, minor 1 gives
    // 34359738369.
    out.dev = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out.ino = sx.stx_ino;
    // The mask tells whether the file system supplied a creation time; without it `created_ns`
    // keeps its default.
    if (sx.stx_mask & STATX_BTIME)
        out.times.created_ns = to_ns(sx.stx_btime);
    return out;
}

bool exists_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool sync_folder_fd(int dir) {
    if (::fsync(dir) == 0)
        return true;
    return errno == EINVAL || errno == ENOTSUP;
}

Path path_through(int dir) {
    const std::string path = "/proc/self/fd/" + std::to_string(dir);
    struct stat by_path {};
    struct stat by_fd {};
    // `stat` goes through the link to the folder, so equal device and inode numbers show that the
    // path reaches it. The path holds only while `dir` stays open, since a closed descriptor's
    // number can be reused.
    if (::stat(path.c_str(), &by_path) != 0 || ::fstat(dir, &by_fd) != 0 ||
        by_path.st_dev != by_fd.st_dev || by_path.st_ino != by_fd.st_ino)
        return {};
    return path;
}

}  // namespace qvx::fs
