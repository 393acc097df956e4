#include "platform/fs_sync.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/fd_io.hpp"

namespace qvx::fs {

namespace {

// Failures of copy_file_range that only mean "not between these two files": the buffer copy
// then does the work, and reports any real error itself.
bool copy_range_unsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == ENOTSUP || error == EBADF || error == EPERM || error == ETXTBSY;
}

}  // namespace

void start_writeback(int fd) {
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Result<void> flush_data(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return std::unexpected(OsError{errno});
    }
    return {};
}

Result<void> flush_file_system(int fd) {
    if (::syncfs(fd) != 0)
        return std::unexpected(OsError{errno});
    return {};
}

std::size_t open_file_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

Result<bool> try_lock_exclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            return std::unexpected(OsError{errno});
    }
}

Result<std::size_t> ChunkCopier::copy(int in, int out, std::uint64_t left) {
    while (in_kernel_) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk_, 0);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0 && left == 0)
            return std::size_t{0};
        // Nothing where bytes were still expected (the file shrank, or a file system that
        // reports 0 for "cannot"): the buffer copy decides, from the same offsets, this once.
        if (n == 0)
            return copy_through_buffer(in, out);
        // A pair of files the kernel will not copy between: the buffer from now on.
        if (copy_range_unsupported(errno)) {
            in_kernel_ = false;
            break;
        }
        if (errno != EINTR)
            return std::unexpected(OsError{errno});
    }
    return copy_through_buffer(in, out);
}

Result<std::size_t> ChunkCopier::copy_through_buffer(int in, int out) {
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<char[]>(chunk_);
    for (;;) {
        const ssize_t n = ::read(in, buffer_.get(), chunk_);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(OsError{errno});
        }
        if (const int error = write_all(out, buffer_.get(), static_cast<std::size_t>(n));
            error != 0)
            return std::unexpected(OsError{error});
        return static_cast<std::size_t>(n);
    }
}

namespace {

// Calls `found` with the folder's descriptor, the name and the size of each entry of `folder`
// whose name `matches` accepts, that is a regular file when examined without following links
// and that no descriptor holds the advisory lock of (a writer still at work). Fails only when
// the folder cannot be listed.
Result<void> for_each_unlocked_file_at(
    int dir_fd, const std::function<bool(std::string_view)>& matches,
    const std::function<void(int dir_fd, const char* name, std::uint64_t size)>& found) {
    // The listing gets its own descriptor; names are then acted on relative to `dir_fd`, so
    // a folder renamed meanwhile cannot redirect a deletion elsewhere.
    const int list_fd = ::dup(dir_fd);
    if (list_fd < 0)
        return std::unexpected(OsError{errno});
    DIR* dir = ::fdopendir(list_fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(list_fd);
        return std::unexpected(OsError{error});
    }

    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (ent == nullptr)
            break;
        const std::string_view name(ent->d_name);
        if (name == "." || name == ".." || !matches(name))
            continue;
        struct stat named {};
        if (::fstatat(dir_fd, ent->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode))
            continue;
        // Opened without following a link and without blocking, then checked to be the very
        // file examined above before its lock is asked for.
        OwnedFd file(::openat(dir_fd, ent->d_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() < 0)
            continue;
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
            continue;
        // A writer holds the lock for as long as the file is its work in progress; a lock
        // that cannot be asked about counts as held.
        const auto free = try_lock_exclusive(file.get());
        if (!free || !*free)
            continue;
        found(dir_fd, ent->d_name, static_cast<std::uint64_t>(opened.st_size));
    }
    ::closedir(dir);
    return {};
}

Result<void> for_each_unlocked_file(
    const Path& folder, const std::function<bool(std::string_view)>& matches,
    const std::function<void(int dir_fd, const char* name, std::uint64_t size)>& found) {
    OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return std::unexpected(OsError{errno});
    return for_each_unlocked_file_at(dir.get(), matches, found);
}

}  // namespace

Result<std::vector<std::string>> remove_unlocked_files(
    const Path& folder, const std::function<bool(std::string_view)>& matches) {
    std::vector<std::string> removed;
    auto walked =
        for_each_unlocked_file(folder, matches, [&](int dir_fd, const char* name, std::uint64_t) {
            if (::unlinkat(dir_fd, name, 0) == 0)
                removed.emplace_back(name);
        });
    if (!walked)
        return std::unexpected(walked.error());
    return removed;
}

Result<std::vector<std::string>> remove_unlocked_files_at(
    int dir_fd, const std::function<bool(std::string_view)>& matches) {
    std::vector<std::string> removed;
    auto walked =
        for_each_unlocked_file_at(dir_fd, matches, [&](int fd, const char* name, std::uint64_t) {
            if (::unlinkat(fd, name, 0) == 0)
                removed.emplace_back(name);
        });
    if (!walked)
        return std::unexpected(walked.error());
    return removed;
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> unlocked_files(
    const Path& folder, const std::function<bool(std::string_view)>& matches) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    auto walked = for_each_unlocked_file(
        folder, matches,
        [&](int, const char* name, std::uint64_t size) { out.emplace_back(name, size); });
    if (!walked)
        return std::unexpected(walked.error());
    return out;
}

}  // namespace qvx::fs
