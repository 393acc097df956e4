#include "platform/fs_identity.hpp"

#include <sys/stat.h>

#include <dirent.h>

#include <cerrno>
#include <string>

namespace qvx::fs {

namespace {

Result<struct stat> lstat_of(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(OsError{errno});
    return st;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Two spellings in one folder on a file system that folds case, decided from the exact names the
// folder lists: `a` is listed, `b` is not (so `b` resolved by folding), and no other listed name
// folds to `b`. FUSE drivers of FAT and exFAT give each spelling its own inode number, so the
// numbers cannot tell. Only ASCII letters are folded here; other spellings stay two entries, which
// makes a caller see a clash rather than miss one.
bool same_entry_by_listing(const Path& a, const Path& b) {
    if (a.parent_path() != b.parent_path())
        return false;
    const std::string na = a.filename().string();
    const std::string nb = b.filename().string();
    if (na == nb || !equal_ignoring_ascii_case(na, nb))
        return false;
    DIR* dir = ::opendir(a.parent_path().empty() ? "." : a.parent_path().c_str());
    if (dir == nullptr)
        return false;
    bool a_listed = false;
    bool other = false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == na)
            a_listed = true;
        else if (equal_ignoring_ascii_case(name, nb))
            other = true;  // `b` itself, or a third spelling that `b` may resolve to
    }
    ::closedir(dir);
    return a_listed && !other;
}

}  // namespace

bool listed_ignoring_case(const Path& path) {
    DIR* dir = ::opendir(path.parent_path().empty() ? "." : path.parent_path().c_str());
    if (dir == nullptr)
        return true;
    const std::string wanted = path.filename().string();
    bool found = false;
    while (const dirent* e = ::readdir(dir))
        if (equal_ignoring_ascii_case(e->d_name, wanted))
            found = true;
    ::closedir(dir);
    return found;
}

bool same_entry(const Path& a, const Path& b) {
    const auto sa = lstat_of(a);
    if (!sa)
        return false;
    const auto sb = lstat_of(b);
    if (!sb || sa->st_dev != sb->st_dev)
        return false;
    if (sa->st_ino != sb->st_ino)
        return sa->st_mode == sb->st_mode && same_entry_by_listing(a, b);
    // Folders count their sub-folders' ".." entries as links.
    return S_ISDIR(sa->st_mode) || sa->st_nlink <= 1;
}

}  // namespace qvx::fs
