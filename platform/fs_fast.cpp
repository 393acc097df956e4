#include "platform/fs_fast.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_at.hpp"

// The C library may not name it yet; the number is the same on every architecture that has it.
#if !defined(__NR_removexattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define __NR_removexattrat 466
#endif

namespace qvx::fs {

namespace {

std::unexpected<OsError> last_error() {
    return std::unexpected(OsError{errno});
}

}  // namespace

Result<FileType> entry_type(const Path& path) {
    auto st = stat(path, /*follow=*/false);
    if (!st)
        return std::unexpected(st.error());
    return st->type;
}

bool has_xattr_no_follow(const Path& path, const std::string& name) {
    // Only presence counts: a value too long for the buffer (ERANGE) still means present.
    char value[8];
    return ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value) >= 0 || errno == ERANGE;
}

Result<void> set_xattr_no_follow(const Path& path, const std::string& name,
                                 std::string_view value) {
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
        return last_error();
    return {};
}

Result<void> remove_xattr_no_follow(const Path& path, const std::string& name) {
    if (::lremovexattr(path.c_str(), name.c_str()) != 0)
        return last_error();
    return {};
}

Result<void> remove_xattr_at(int dir, const std::string& entry, const std::string& name) {
#ifdef __NR_removexattrat
    if (::syscall(__NR_removexattrat, dir, entry.c_str(), AT_SYMLINK_NOFOLLOW, name.c_str()) == 0)
        return {};
    // A sandbox that does not know the call may refuse it with EPERM rather than ENOSYS.
    if (errno != ENOSYS && errno != EPERM)
        return last_error();
#endif
    return remove_xattr_no_follow(path_through(dir) / entry, name);
}

Result<FolderState> folder_state(const Path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return last_error();
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(OsError{ENOTDIR});
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return FolderState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace qvx::fs
