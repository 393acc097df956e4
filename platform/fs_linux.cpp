/*
 * Wraps Linux file-system calls so that a failure comes back as a value carrying errno. A rename
 * that must not replace goes through the descriptor-based form, and only an EEXIST answer leads on
 * to the case-only check, which may still carry the rename out. Directory reading rests on
 * DirStream, which owns the open DIR handle and gives it up at the end of the listing or on an
 * error; list_dir drains such a stream into a vector. Where a descriptor must be closed on a
 * failure path, errno is saved first, because close may overwrite it.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/fd_io.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_identity.hpp"
namespace qvx::fs {

namespace {

// Must run directly after the failed call, before anything else can change errno.
std::unexpected<OsError> last_error() {
    return std::unexpected(OsError{errno});
}

// An entry named relative to an open folder, as its own folder's descriptor and its last
// component: the two names of a case-only rename are compared within one folder.
struct Leaf {
    OwnedFd owned;
    // A plain copy of the number held by `owned`, valid only as long as that owner lives.
    int dir = AT_FDCWD;
    std::string name;
};
// Splits "sub/IMG.JPG" into an open "sub" and the name "IMG.JPG"; a bare name opens "." relative
// to `dir`. A path ending in a slash has no last component and gives nullopt, as does a folder
// that cannot be opened.
std::optional<Leaf> leaf_of(int dir, const Path& name) {
    Leaf out;
    out.name = name.filename().string();
    if (out.name.empty())
        return std::nullopt;
    const Path parent = name.parent_path();
    const char* folder = parent.empty() ? "." : parent.c_str();
    out.owned = OwnedFd(::openat(dir, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (out.owned.get() < 0)
        return std::nullopt;
    out.dir = out.owned.get();
    return out;
}

// The target is taken. On a file system that folds case, a name that differs from the source
// only in letter case "exists" because it is the source itself: that rename replaces nothing
// and goes ahead; anything else is the taken target it looks like. The file system decides
// whether it is the source (fs_identity.hpp), never a folding table of ours.
Result<void> case_only_rename(int from_dir, const Path& from, int to_dir, const Path& to) {
    const auto a = leaf_of(from_dir, from);
    const auto b = leaf_of(to_dir, to);
    struct stat fa {};
    struct stat fb {};
    // The folders are compared by device and inode, so "x/IMG.JPG" and "./x/img.jpg" count as one
    // folder although the paths differ. Each refusal before the rename reports EEXIST, the error
    // that brought the caller here.
    if (!a || !b || a->name == b->name || ::fstat(a->dir, &fa) != 0 || ::fstat(b->dir, &fb) != 0 ||
        fa.st_dev != fb.st_dev || fa.st_ino != fb.st_ino)
        return std::unexpected(OsError{EEXIST});
    struct stat sa {};
    struct stat sb {};
    if (::fstatat(a->dir, a->name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(a->dir, b->name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || sa.st_dev != sb.st_dev)
        return std::unexpected(OsError{EEXIST});
    // Two inode numbers do not yet prove two files, since FUSE drivers may number each spelling
    // separately. With `true` the helper also performs the rename, so nothing is left to do when
    // it succeeds.
    if (sa.st_ino != sb.st_ino) {
        if (detail::resolve_same_entry_at(a->dir, a->name, b->name, true))
            return {};
        return std::unexpected(OsError{EEXIST});
    }
    // Renaming one hard link onto another of the same file does nothing and still reports success,
    // so it has to be refused beforehand. Folders are exempt because their sub-folders raise the
    // link count.
    if (!S_ISDIR(sa.st_mode) && sa.st_nlink > 1)
        return std::unexpected(OsError{EEXIST});  // a hard link: two names, two entries
    // A plain rename, because the no-replace form has just refused this very name as taken.
    if (::renameat(a->dir, a->name.c_str(), a->dir, b->name.c_str()) != 0)
        return last_error();
    return {};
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

// The type of a listed entry, links not followed; the listing's own type when it has one.
FileType entry_type(DIR* dir, const dirent& ent) {
    switch (ent.d_type) {
        case DT_REG:
            return FileType::regular;
        case DT_DIR:
            return FileType::directory;
        case DT_LNK:
            return FileType::symlink;
        // Some file systems leave the type out of the listing, which costs an extra lookup here.
        // An entry that has vanished since it was listed becomes `none` instead of failing the
        // whole listing.
        case DT_UNKNOWN: {
            struct stat st {};
            return ::fstatat(dirfd(dir), ent.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                       ? type_of(st.st_mode)
                       : FileType::none;
        }
        default:
            return FileType::other;
    }
}

std::int64_t to_ns(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The kernel wants nanoseconds from 0 to 999,999,999, but C++ division rounds toward zero. For ns
// = -1 it gives 0 s and -1 ns, which the correction turns into -1 s and 999,999,999 ns; to_ns maps
// that back to -1.
timespec to_timespec(std::int64_t ns) {
    timespec ts{};
    ts.tv_sec = ns / 1'000'000'000;
    ts.tv_nsec = ns % 1'000'000'000;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1'000'000'000;
        ts.tv_sec -= 1;
    }
    return ts;
}

}  // namespace

std::string os_error_text(int code) {
    std::array<char, 256> buf{};
    // GNU strerror_r returns the message pointer (not always buf).
    const char* text = strerror_r(code, buf.data(), buf.size());
    // `text` may point into `buf`, so it is copied into the result before the buffer goes away.
    // Code 2 ends in " (os error 2)".
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string OsError::message() const {
    return os_error_text(code);
}

Result<void> rename_no_replace(const Path& from, const Path& to) {
    return rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to);
}

// The strings from native() select the overload that takes strings; passing the Path objects on
// would call this function again. Errors other than EEXIST go back unchanged.
Result<void> rename_no_replace_at(int from_dir, const Path& from, int to_dir, const Path& to) {
    // A name that is taken may be the file itself under another spelling, on a file system
    // that ignores case: that rename is the user's case change, not a clash.
    auto renamed = rename_no_replace_at(from_dir, from.native(), to_dir, to.native());
    if (!renamed && renamed.error().code == EEXIST)
        return case_only_rename(from_dir, from, to_dir, to);
    return renamed;
}

// An existing target file is replaced in one step, so other processes see either the old file or
// the new one under that name.
Result<void> rename_replace(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

// Removes a link itself, not its target, and refuses folders.
Result<void> unlink_file(const Path& path) {
    if (::unlink(path.c_str()) != 0)
        return last_error();
    return {};
}

Result<void> rename_replace_at(int from_dir, const Path& from, int to_dir, const Path& to) {
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0)
        return last_error();
    return {};
}

// Flags of 0 keep this to non-folders; removing a folder this way would need AT_REMOVEDIR.
Result<void> unlink_file_at(int dir, const Path& name) {
    if (::unlinkat(dir, name.c_str(), 0) != 0)
        return last_error();
    return {};
}

// Succeeds only on an empty folder, so contents are never deleted along with it.
Result<void> remove_dir(const Path& path) {
    if (::rmdir(path.c_str()) != 0)
        return last_error();
    return {};
}

// Missing parents are created too, and a folder that already exists is a success. The error_code
// overload keeps failures as values instead of exceptions.
Result<void> create_dirs(const Path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return std::unexpected(OsError{ec.value()});
    return {};
}

Result<std::uint64_t> free_space(const Path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0)
        return last_error();
    // A driver that reports no size at all (the FUSE FAT driver) cannot tell its free space
    // either: that is unknown, not none.
    if (vfs.f_blocks == 0)
        return std::unexpected(OsError{ENOTSUP});
    // f_bavail leaves out blocks reserved for privileged users and is counted in units of
    // f_frsize: 1000 blocks of 4096 bytes give 4,096,000. The cast comes first so that the product
    // is computed in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

Result<void> sync_path(const Path& path) {
    // Read-only access is enough for fsync and also works on folders, which cannot be opened for
    // writing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        return std::unexpected(OsError{err});
    return {};
}

Result<FileStat> stat(const Path& path, bool follow) {
    struct statx sx {};
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return last_error();
    FileStat out;
    out.type = type_of(sx.stx_mode);
    out.size = sx.stx_size;
    out.times.accessed_ns = to_ns(sx.stx_atime);
    out.times.modified_ns = to_ns(sx.stx_mtime);
    // Major number in the upper half, minor in the lower: device 8:1 becomes 0x800000001.
    // DirStream::identity uses makedev, which gives 0x801 for the same device, so the two values
    // must not be compared with each other.
    out.dev = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out.ino = sx.stx_ino;
    // Not every file system records a creation time; without the mask bit the field keeps its
    // default instead of a meaningless zero timestamp.
    if (sx.stx_mask & STATX_BTIME)
        out.times.created_ns = to_ns(sx.stx_btime);
    return out;
}

// A dangling link counts as existing. Any lstat failure gives false, including a denied search of
// a parent folder, so false does not prove absence.
bool exists_no_follow(const Path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows a link at the last component and sets the times of its target.
Result<void> set_times(const Path& path, std::int64_t accessed_ns, std::int64_t modified_ns) {
    const timespec ts[2] = {to_timespec(accessed_ns), to_timespec(modified_ns)};
    if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0)
        return last_error();
    return {};
}

Result<void> set_times(int fd, std::int64_t accessed_ns, std::int64_t modified_ns) {
    const timespec ts[2] = {to_timespec(accessed_ns), to_timespec(modified_ns)};
    if (::futimens(fd, ts) != 0)
        return last_error();
    return {};
}

// Tells an absent attribute (empty optional) from one that is present with an empty value (empty
// string). Links are followed.
Result<std::optional<std::string>> get_xattr(const Path& path, const std::string& name) {
    std::string value(64, '\0');
    for (;;) {
        const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return std::optional<std::string>(std::move(value));
        }
        if (errno == ENODATA)
            return std::optional<std::string>();
        if (errno != ERANGE)
            return last_error();
        // Asks for the current size and tries again; the loop covers a value that grows between
        // the two calls. A 100-byte value fails with the first 64 bytes, gets a buffer of 101 and
        // is then cut to 100.
        const ssize_t need = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (need < 0)
            return last_error();
        // The spare byte keeps the buffer from being empty: with size 0, getxattr only reports a
        // length and copies nothing.
        value.resize(static_cast<std::size_t>(need) + 1);
    }
}

// Entries come in the order the file system lists them, unsorted. An error midway discards what
// was collected, so a caller never takes a partial listing for a full one.
Result<std::vector<DirEntry>> list_dir(const Path& path) {
    auto stream = DirStream::open(path);
    if (!stream)
        return std::unexpected(stream.error());
    std::vector<DirEntry> entries;
    for (;;) {
        auto entry = stream->next();
        if (!entry)
            return std::unexpected(entry.error());
        if (!*entry)
            return entries;
        entries.push_back(std::move(**entry));
    }
}

Result<void> write_file(const Path& path, std::string_view data, bool durable) {
    // Old content is gone once this succeeds, so a later failure can leave the file empty or
    // partly written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    if (const int err = write_all(fd, data.data(), data.size()); err != 0) {
        ::close(fd);
        return std::unexpected(OsError{err});
    }
    // Flushes the file only; its entry in the parent folder is not synced here.
    if (durable && ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(OsError{err});
    }
    // Some file systems, network ones among them, report a delayed write error only at close, so
    // its result counts as well.
    if (::close(fd) != 0)
        return last_error();
    return {};
}

// Reads until end of file without asking for the size, so files that report size 0 but have
// content, as under /proc, are read whole.
Result<std::string> read_file(const Path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    std::string out;
    std::array<char, 65536> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(OsError{err});
        }
        if (n == 0)
            break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<DirStream> DirStream::open(const Path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return last_error();
    // The stream now owns the handle and closes it in next() or in the destructor.
    return DirStream(dir);
}

DirStream::DirStream(DirStream&& other) noexcept : dir_(other.dir_) {
    // Leaves the source without a handle; otherwise both destructors would close the same one.
    other.dir_ = nullptr;
}

DirStream& DirStream::operator=(DirStream&& other) noexcept {
    // Without this check, self-assignment would close the handle and then keep it.
    if (this != &other) {
        if (dir_ != nullptr)
            ::closedir(static_cast<DIR*>(dir_));
        dir_ = other.dir_;
        other.dir_ = nullptr;
    }
    return *this;
}

DirStream::~DirStream() {
    if (dir_ != nullptr)
        ::closedir(static_cast<DIR*>(dir_));
}

Result<std::optional<DirEntry>> DirStream::next() {
    DIR* dir = static_cast<DIR*>(dir_);
    if (dir == nullptr)
        return std::optional<DirEntry>();
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            const int err = errno;
            ::closedir(dir);
            // Later calls then report the end again, even after an error, and the destructor does
            // not close the handle twice.
            dir_ = nullptr;
            if (err != 0)
                return std::unexpected(OsError{err});
            return std::optional<DirEntry>();
        }
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry e;
        // The name is copied because the next readdir may overwrite the entry that `name` points
        // into.
        e.name = std::string(name);
        e.type = entry_type(dir, *ent);
        return std::optional<DirEntry>(std::move(e));
    }
}

// Works only while the stream is open: once next() has reported the end or an error, the handle is
// gone and this returns EBADF.
Result<DirId> DirStream::identity() const {
    if (dir_ == nullptr)
        return std::unexpected(OsError{EBADF});
    struct statx sx {};
    // The empty path with AT_EMPTY_PATH queries the open folder itself, so a rename of its path in
    // the meantime does not matter.
    if (::statx(dirfd(static_cast<DIR*>(dir_)), "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) !=
        0)
        return last_error();
    DirId id{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, std::nullopt};
    // Kernels that do not report mount ids leave the bit unset, and the id stays empty. When
    // present, it separates two bind mounts of one folder, which share device and inode.
    if (sx.stx_mask & STATX_MNT_ID)
        id.mount_id = sx.stx_mnt_id;
    return id;
}

}  // namespace qvx::fs
