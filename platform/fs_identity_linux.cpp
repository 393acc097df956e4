#include "platform/fs_identity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/fd_io.hpp"

namespace qvx::fs {

namespace {

// The name a file steps aside to for a moment. It is the apply's own temporary form, so that a
// kill in that moment leaves a file the next folder open gives back under its name.
constexpr const char* kAsidePrefix = ".tmp_rename_";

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

// Whether the open folder `dir` lists `a` and `b` exactly (byte for byte).
struct Listed {
    bool ok = false;
    bool a = false;
    bool b = false;
};
Listed listed_exactly(int dir, const std::string& a, const std::string& b) {
    Listed out;
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(listing)) {
        if (a == e->d_name)
            out.a = true;
        else if (b == e->d_name)
            out.b = true;
    }
    ::closedir(listing);
    out.ok = true;
    return out;
}

// True while `name` resolves to an entry of `dir`. Opening goes to the file system's driver,
// where a lookup may answer from the kernel's cache for a FUSE driver's spelling whose file has
// just left; only "no such entry" counts as gone.
bool still_resolves(int dir, const std::string& name) {
    const int fd =
        ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != ENOENT;
}

// Renames within one folder without replacing; where the file system refuses the flag, a check
// of the target and a plain rename (file systems with neither flag nor hard links: FUSE exFAT).
bool move_within(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return false;
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

// Moves `from` to `to` after `to` was seen to resolve to nothing: the kernel may still hold the
// vanished spelling as a cached entry and refuse the flag's rename for it, which a plain rename
// then passes (it replaces no file, there being none).
bool move_onto_vanished(int dir, const std::string& from, const std::string& to) {
    if (move_within(dir, from, to))
        return true;
    if (errno != EEXIST || still_resolves(dir, to))
        return false;
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

Result<struct stat> lstat_at(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(OsError{errno});
    return st;
}

}  // namespace

namespace detail {

bool resolve_same_entry_at(int dir, const std::string& a, const std::string& b, bool move_to_b) {
    if (a == b || a.empty() || b.empty())
        return false;
    const auto sa = lstat_at(dir, a);
    const auto sb = lstat_at(dir, b);
    if (!sa || !sb || sa->st_dev != sb->st_dev || (sa->st_mode & S_IFMT) != (sb->st_mode & S_IFMT))
        return false;
    if (S_ISREG(sa->st_mode) && sa->st_size != sb->st_size)
        return false;
    // `b` resolved, but the folder lists no such name: the file system chose an entry for it.
    // Only a listed `a` may be that entry; a listed `b` is an entry of its own.
    const Listed listed = listed_exactly(dir, a, b);
    if (!listed.ok || !listed.a || listed.b)
        return false;
    const std::string aside = kAsidePrefix + a;
    if (!move_within(dir, a, aside))
        return false;
    const bool same = !still_resolves(dir, b);
    if (same && move_to_b && move_onto_vanished(dir, aside, b))
        return true;
    if (!move_onto_vanished(dir, aside, a))
        return false;  // left under `aside`: the next folder open gives it back
    return same && !move_to_b;
}

}  // namespace detail

bool same_entry_at(int dir, const std::string& a, const std::string& b) {
    const auto sa = lstat_at(dir, a);
    if (!sa)
        return false;
    const auto sb = lstat_at(dir, b);
    if (!sb || sa->st_dev != sb->st_dev)
        return false;
    if (sa->st_ino != sb->st_ino)
        return detail::resolve_same_entry_at(dir, a, b, false);
    // Folders count their sub-folders' ".." entries as links.
    return S_ISDIR(sa->st_mode) || sa->st_nlink <= 1;
}

bool name_resolves(const Path& path) {
    return still_resolves(AT_FDCWD, path.string());
}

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
    struct stat sa {};
    struct stat sb {};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0 || sa.st_dev != sb.st_dev)
        return false;
    if (sa.st_ino == sb.st_ino)
        return S_ISDIR(sa.st_mode) || sa.st_nlink <= 1;
    if (a.parent_path() != b.parent_path())
        return false;
    const Path parent = a.parent_path().empty() ? Path(".") : a.parent_path();
    OwnedFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return false;
    return detail::resolve_same_entry_at(dir.get(), a.filename().string(), b.filename().string(),
                                         false);
}

}  // namespace qvx::fs
