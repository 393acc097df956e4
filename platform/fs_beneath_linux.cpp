#include "platform/fs_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qvx::fs {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One step for the whole path where the kernel resolves it for us (5.6 and later); -1 with
// errno ENOSYS (or what a seccomp filter answers) sends the caller to the walk.
int open_in_one_step(int root, const std::string& relative) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = kDirFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
#else
    (void)root;
    (void)relative;
    errno = ENOSYS;
    return -1;
#endif
}

// O_NOFOLLOW on a link gives ELOOP, but O_DIRECTORY may answer ENOTDIR first: the caller is told
// about the link as such.
int link_or(int dir, const char* name, int err) {
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return ELOOP;
    return err;
}

}  // namespace

bool is_plain_relative(std::string_view relative) {
    if (relative.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

Result<OwnedFd> open_dir_beneath(const Path& root, std::string_view relative, bool create,
                                 std::vector<std::string>* created) {
    if (!is_plain_relative(relative))
        return std::unexpected(OsError{EINVAL});
    OwnedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return std::unexpected(OsError{errno});
    return open_dir_beneath(dir.get(), relative, create, created);
}

Result<OwnedFd> open_dir_beneath(int root, std::string_view relative, bool create,
                                 std::vector<std::string>* created) {
    if (!is_plain_relative(relative))
        return std::unexpected(OsError{EINVAL});
    const std::string whole(relative);
    {
        const int fd = open_in_one_step(root, whole);
        if (fd >= 0)
            return OwnedFd(fd);
        // A link, or a missing folder that is not ours to make: the answer stands. Anything
        // else (no openat2, a filter refusing it, a folder to make, ENOTDIR, which a link at
        // the last component also gives) takes the walk, which tells them apart.
        if (errno == ELOOP || errno == EXDEV || (errno == ENOENT && !create))
            return std::unexpected(OsError{errno == EXDEV ? ELOOP : errno});
    }
    OwnedFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0)
        return std::unexpected(OsError{errno});
    return detail::open_dir_by_walk(std::move(dir), whole, create, created);
}

namespace detail {

Result<OwnedFd> open_dir_by_walk(OwnedFd dir, const std::string& whole, bool create,
                                 std::vector<std::string>* created) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = whole.find('/', start);
        const std::string name = whole.substr(start, slash - start);
        int fd = ::openat(dir.get(), name.c_str(), kDirFlags);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.get(), name.c_str(), 0777) == 0) {
                if (created != nullptr)
                    created->push_back(whole.substr(0, slash));
            } else if (errno != EEXIST) {
                return std::unexpected(OsError{errno});
            }
            fd = ::openat(dir.get(), name.c_str(), kDirFlags);
        }
        if (fd < 0)
            return std::unexpected(OsError{link_or(dir.get(), name.c_str(), errno)});
        dir = OwnedFd(fd);
        if (slash == std::string::npos)
            return dir;
        start = slash + 1;
    }
}

}  // namespace detail

}  // namespace qvx::fs
