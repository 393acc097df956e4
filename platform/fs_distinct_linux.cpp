#include "platform/fs_distinct.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/fs_sync.hpp"

namespace qvx::fs {

namespace {

std::string marker_name() {
    std::uint32_t number = 0;
    if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number))
        number = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                 static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&number));
    char text[32];
    std::snprintf(text, sizeof text, ".quonderavelix-%08x.part", number);
    return text;
}

// An empty file made new in an open folder, locked while it lives (so a sweep of crash
// leftovers in another process leaves it alone), and deleted when dropped.
class Marker {
  public:
    explicit Marker(int dir) : dir_(dir) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            name_ = marker_name();
            fd_ = OwnedFd(::openat(dir, name_.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd_.get() >= 0) {
                (void)try_lock_exclusive(fd_.get());
                code_ = 0;
                return;
            }
            code_ = errno;
            if (code_ != EEXIST)
                break;
        }
        name_.clear();
    }
    ~Marker() {
        // Closed first: a FUSE driver keeps a file removed while open as a hidden entry of the
        // folder underneath, which may be the source's own.
        fd_ = OwnedFd();
        if (!name_.empty())
            (void)::unlinkat(dir_, name_.c_str(), 0);
    }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    bool made() const { return !name_.empty(); }
    int code() const { return code_; }
    const std::string& name() const { return name_; }

    // Whether the marker is found through the folder `dir`: 1 yes, 0 no (no such entry), -1
    // the lookup failed otherwise (errno set). A lookup goes to the file system's driver: the
    // name is fresh, so no cached answer for it exists anywhere.
    int found_in(int dir) const {
        struct stat st {};
        if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return S_ISREG(st.st_mode) ? 1 : -1;
        return errno == ENOENT ? 0 : -1;
    }
    int found_at(const Path& folder) const {
        struct stat st {};
        if (::lstat((folder / name_).c_str(), &st) == 0)
            return S_ISREG(st.st_mode) ? 1 : -1;
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    }

  private:
    int dir_;
    std::string name_;
    OwnedFd fd_;
    int code_ = 0;
};

// Whether the open folder `dir` lists both names exactly (byte for byte); false when it cannot
// be listed.
bool lists_both(int dir, const std::string& a, const std::string& b) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    bool seen_a = false;
    bool seen_b = false;
    while (const dirent* e = ::readdir(listing)) {
        if (a == e->d_name)
            seen_a = true;
        else if (b == e->d_name)
            seen_b = true;
    }
    ::closedir(listing);
    return seen_a && seen_b;
}

}  // namespace

namespace {

// The proof with a marker made in `made_in`, looked for in `other`.
ProofResult prove_with_marker_in(int made_in, int other) {
    const Marker marker(made_in);
    if (!marker.made())
        return {Proof::unknown, marker.code()};
    // Seen through its own folder first: a file system that drops what it was given proves
    // nothing by not showing it elsewhere.
    if (marker.found_in(made_in) != 1)
        return {Proof::unknown, EIO};
    switch (marker.found_in(other)) {
        case 1:
            return {Proof::same, 0};
        case 0:
            return {Proof::distinct, 0};
        default:
            return {Proof::unknown, errno};
    }
}

}  // namespace

ProofResult prove_distinct_folders(int a, int b) {
    const ProofResult first = prove_with_marker_in(a, b);
    if (first.proof != Proof::unknown)
        return first;
    // A full card, or one mounted read-only, takes no marker: the other folder may.
    const ProofResult second = prove_with_marker_in(b, a);
    return second.proof != Proof::unknown ? second : first;
}

ProofResult prove_other_file(int keep_dir, const std::string& keep, int gone_dir,
                             const std::string& gone) {
    const ProofResult folders = prove_distinct_folders(keep_dir, gone_dir);
    if (folders.proof != Proof::same)
        return folders;
    if (keep == gone)
        return {Proof::same, 0};
    // One folder: two names it lists are two entries; a name it does not list may be the
    // file system's other spelling of the entry it does list.
    if (lists_both(keep_dir, keep, gone))
        return {Proof::distinct, 0};
    return {Proof::unknown, 0};
}

bool proved_other_file(const Path& keep, const Path& gone) {
    const auto folder_of = [](const Path& path) {
        const Path parent = path.parent_path();
        return OwnedFd(
            ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    };
    const OwnedFd keep_dir = folder_of(keep);
    const OwnedFd gone_dir = folder_of(gone);
    if (keep_dir.get() < 0 || gone_dir.get() < 0)
        return false;
    return prove_other_file(keep_dir.get(), keep.filename().string(), gone_dir.get(),
                            gone.filename().string())
               .proof == Proof::distinct;
}

ProofResult prove_within(const Path& inner, const Path& outer, const std::vector<Path>& below) {
    OwnedFd outer_fd(::open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (outer_fd.get() < 0)
        return {Proof::unknown, errno};

    std::error_code ec;
    Path folder = std::filesystem::absolute(inner, ec).lexically_normal();
    if (ec)
        return {Proof::unknown, ec.value()};
    while (!folder.empty() && !folder.has_filename() && folder != folder.root_path())
        folder = folder.parent_path();  // "a/b/" -> "a/b"
    // The nearest existing ancestor stands for a folder not made yet.
    for (;;) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            break;
        if (folder == folder.root_path() || folder.empty())
            return {Proof::unknown, ENOENT};
        folder = folder.parent_path();
    }
    const Path at = std::filesystem::canonical(folder, ec);
    if (ec)
        return {Proof::unknown, ec.value()};
    OwnedFd inner_fd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (inner_fd.get() < 0)
        return {Proof::unknown, errno};
    // The marker goes beside the destination, never into the source: if the destination is
    // the source's folder "x" under another path, the marker shows at "<source>/x", where "x"
    // is the end of the destination's own path (any number of its last names).
    const Marker marker(inner_fd.get());
    if (!marker.made())
        return {Proof::unknown, marker.code()};
    if (marker.found_in(inner_fd.get()) != 1)
        return {Proof::unknown, EIO};
    std::vector<Path> names;
    for (const Path& name : at.relative_path())
        names.push_back(name);
    bool unsure = false;
    const auto look = [&](const Path& candidate) {
        const int found = marker.found_at(candidate);
        if (found < 0)
            unsure = true;
        return found == 1;
    };
    for (std::size_t keep = 0; keep <= names.size(); ++keep) {
        Path candidate = outer;
        for (std::size_t i = names.size() - keep; i < names.size(); ++i)
            candidate /= names[i];
        if (look(candidate))
            return {Proof::same, 0};
    }
    // A union that writes into a folder of `outer` (its layers untold) puts the marker there.
    for (const Path& held : below)
        if (!held.empty() && held.is_relative() && look(outer / held))
            return {Proof::same, 0};
    return {unsure ? Proof::unknown : Proof::distinct, 0};
}

ProofResult prove_among(int dir, const std::vector<Path>& folders) {
    struct stat own {};
    if (::fstat(dir, &own) != 0)
        return {Proof::unknown, errno};
    for (const Path& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && st.st_dev == own.st_dev && st.st_ino == own.st_ino)
            return {Proof::same, 0};
    }
    const Marker marker(dir);
    if (!marker.made())
        return {Proof::unknown, marker.code()};
    if (marker.found_in(dir) != 1)
        return {Proof::unknown, EIO};
    for (const Path& folder : folders)
        if (marker.found_at(folder) == 1)
            return {Proof::same, 0};
    return {Proof::distinct, 0};
}

}  // namespace qvx::fs
