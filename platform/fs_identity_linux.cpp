#include "platform/fs_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace qvx::fs {

namespace {

Result<struct stat> lstat_of(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(OsError{errno});
    return st;
}

}  // namespace

bool same_entry(const Path& a, const Path& b) {
    const auto sa = lstat_of(a);
    if (!sa)
        return false;
    const auto sb = lstat_of(b);
    if (!sb || sa->st_dev != sb->st_dev || sa->st_ino != sb->st_ino)
        return false;
    // Folders count their sub-folders' ".." entries as links.
    return S_ISDIR(sa->st_mode) || sa->st_nlink <= 1;
}

}  // namespace qvx::fs
