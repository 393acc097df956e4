#include "platform/fs_own.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fs_mount.hpp"

namespace qvx::fs {

namespace {

std::unexpected<OsError> fail(int code) {
    return std::unexpected(OsError{code});
}

// 0 for a regular file, else the errno that names what is there instead. A file that is to be
// written must also have no other name (EMLINK): a hard link put at our name would carry our
// bytes into a file elsewhere.
int regular_file_check(int fd, bool writing) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return writing && st.st_nlink > 1 ? EMLINK : 0;
}

int access_flags(OwnAccess access) {
    switch (access) {
        case OwnAccess::read:
            return O_RDONLY;
        case OwnAccess::write_append:
            return O_WRONLY | O_APPEND;
        case OwnAccess::read_write:
            return O_RDWR;
    }
    return O_RDONLY;
}

// Clears O_NONBLOCK, which was only there so that opening a FIFO could not wait.
int make_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

Path folder_of(const Path& path) {
    Path dir = path.parent_path();
    return dir.empty() ? Path(".") : dir;
}

// Removes the entry `name` of the open folder `parent`, descending into a folder on the mount
// `top`.
int remove_entry(int parent, const char* name, const MountIdentity& top) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    // A mount point, a bind mount of this same file system included: what is mounted there
    // is not ours to delete.
    const auto here = mount_identity_at(parent, name);
    if (!here)
        return here.error().code;
    if (!same_mount(*here, top))
        return EXDEV;

    const int fd =
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    // Names first, deletions after: removing entries while listing may skip some.
    std::vector<std::string> names;
    int first = 0;
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            if (errno != 0)
                first = errno;
            break;
        }
        const std::string_view n = ent->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    for (const std::string& n : names) {
        const int err = remove_entry(::dirfd(dir), n.c_str(), top);
        if (first == 0)
            first = err;
    }
    ::closedir(dir);
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && first == 0 && errno != ENOENT)
        first = errno;
    return first;
}

}  // namespace

namespace {

// Opens without blocking (a FIFO would wait for a writer), accepts only a regular file, then
// makes the descriptor blocking again for ordinary reads and writes.
Result<OwnedFd> open_regular(const Path& path, int flags, mode_t mode = 0) {
    OwnedFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return fail(errno);
    if (const int err = regular_file_check(fd.get(), (flags & O_ACCMODE) != O_RDONLY); err != 0)
        return fail(err);
    if (const int err = make_blocking(fd.get()); err != 0)
        return fail(err);
    return fd;
}

}  // namespace

Result<OwnedFd> open_own_file(const Path& path, OwnAccess access, bool create, mode_t mode) {
    return open_regular(path, access_flags(access) | O_NOFOLLOW | (create ? O_CREAT : 0), mode);
}

Result<OwnedFd> open_regular_for_reading(const Path& path, bool follow_link) {
    return open_regular(path, O_RDONLY | (follow_link ? 0 : O_NOFOLLOW));
}

namespace {

// The whole regular file, at most `max_bytes`, into a byte container of type `Bytes`.
template <typename Bytes>
Result<Bytes> read_capped(const Path& path, std::uint64_t max_bytes, bool follow_link) {
    auto fd = open_regular_for_reading(path, follow_link);
    if (!fd)
        return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return fail(errno);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return fail(EFBIG);
    Bytes out;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            if (done > max_bytes)  // grew past the cap while being read
                return fail(EFBIG);
            out.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(max_bytes + 1, out.size() * 2 + 4096)));
        }
        const ssize_t n = ::read(fd->get(), out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > max_bytes)
        return fail(EFBIG);
    out.resize(done);
    return out;
}

}  // namespace

Result<std::string> read_own_file(const Path& path, std::uint64_t max_bytes) {
    return read_capped<std::string>(path, max_bytes, /*follow_link=*/false);
}

Result<std::vector<std::uint8_t>> read_regular_file(const Path& path, std::uint64_t max_bytes) {
    return read_capped<std::vector<std::uint8_t>>(path, max_bytes, /*follow_link=*/true);
}

Result<void> append_own_file(const Path& path, std::string_view data, bool create) {
    auto fd = open_own_file(path, OwnAccess::write_append, create);
    if (!fd)
        return std::unexpected(fd.error());
    if (const int err = write_all(fd->get(), data.data(), data.size()); err != 0)
        return fail(err);
    if (const int err = fd->close_checked(); err != 0)
        return fail(err);
    return {};
}

Result<OwnedFd> create_own_temporary(const Path& path, mode_t mode) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        OwnedFd fd(::open(path.c_str(), kFlags, mode));
        if (fd.get() >= 0)
            return fd;
        if (errno != EEXIST || attempt > 0)
            return fail(errno);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail(EISDIR);
        // unlink removes a link itself, never its target, and never a folder.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(errno);
    }
    return fail(EEXIST);
}

Result<void> write_own_file_atomically(const Path& target, const Path& temporary,
                                       std::string_view data, mode_t mode) {
    auto fd = create_own_temporary(temporary, mode);
    if (!fd)
        return std::unexpected(fd.error());
    int err = write_all(fd->get(), data.data(), data.size());
    if (err == 0 && ::fsync(fd->get()) != 0)
        err = errno;
    if (const int closed = fd->close_checked(); err == 0)
        err = closed;
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return fail(err);
    }
    // The rename is durable once the folder is. File systems that cannot sync a folder say
    // EINVAL; the file is in place all the same.
    if (auto synced = sync_path(folder_of(target));
        !synced && synced.error().code != EINVAL && synced.error().code != ENOTSUP)
        return synced;
    return {};
}

Result<void> remove_tree_no_follow(const Path& path) {
    Path top = path;
    if (!top.has_filename())
        top = top.parent_path();  // "a/b/" names the folder "a/b"
    const OwnedFd parent(
        ::open(folder_of(top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (parent.get() < 0)
        return errno == ENOENT ? Result<void>() : fail(errno);
    struct stat st {};
    if (::fstatat(parent.get(), top.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void>() : fail(errno);
    // A folder mounted at the name (a bind mount of someone's files at our folder's place) is
    // not ours, however it got there: it is left whole.
    if (S_ISDIR(st.st_mode)) {
        const auto mounted = is_mount_point_at(parent.get(), top.filename().c_str());
        if (!mounted)
            return std::unexpected(mounted.error());
        if (*mounted)
            return fail(EXDEV);
    }
    auto mount = mount_identity_at(parent.get(), top.filename().c_str());
    if (!mount)
        return std::unexpected(mount.error());
    if (const int err = remove_entry(parent.get(), top.filename().c_str(), *mount); err != 0)
        return fail(err);
    return {};
}

}  // namespace qvx::fs
