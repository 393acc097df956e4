/*
 * Reaches folders below a destination by walking their relative path one component at a time, each
 * opened against the descriptor of the one before. Every prefix passed is kept in a map, so a
 * later walk for a sibling skips the parents already open. Failures come back as an errno, plus
 * the offending prefix when it is a link, and a separate function turns that pair into a message.
 * A kept handle goes on meaning the folder it was opened on until it is forgotten or the map is
 * emptied.
 */
#include "app/external/destination_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "app/download/destination_problem.hpp"
#include "app/shell/language.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

// O_NOFOLLOW guards only the last component of a path, so these flags protect the walk only while
// each openat gets a single name.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders kept open at once: a job walks its folders mostly one after the other, and every
// handle is a descriptor the copies' batches also need.
constexpr std::size_t kKeptFolders = 64;

bool is_link_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string folder_failure_text(const FolderFailure& failure) {
    // Tested before the code, since a link failure also carries ELOOP, whose system message would
    // not name the folder.
    if (!failure.link.empty())
        return fmt::format(
            fmt::runtime(shell::pick("a pasta {} é um link simbólico; nada foi copiado por ele",
                                     "the folder {} is a link; nothing was copied through it")),
            unicode::lossy_utf8(failure.link));
    if (failure.code == ENOSPC || failure.code == EDQUOT)
        return download::destination_problem_reason(download::DestinationProblem::full);
    // A destination card pulled mid-run is told as gone, not by its driver's word.
    if (download::destination_problem_of(failure.code) == download::DestinationProblem::unavailable)
        return download::destination_problem_reason(download::DestinationProblem::unavailable);
    return fs::os_error_text(failure.code);
}

std::expected<DestinationFolders, int> DestinationFolders::open(
    const std::filesystem::path& destination) {
    const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    return DestinationFolders(std::make_shared<const fs::OwnedFd>(fd));
}

std::expected<FolderHandle, FolderFailure> DestinationFolders::folder(std::string_view relative,
                                                                      bool create) {
    if (relative.empty())
        return root_;
    if (const auto it = open_.find(relative); it != open_.end())
        return it->second;
    // Emptying the map closes only handles nobody else shares. The size is tested once per walk,
    // so 63 kept folders plus a new "a/b/c" leave 66.
    if (open_.size() >= kKeptFolders)
        open_.clear();
    FolderHandle dir = root_;
    std::size_t start = 0;
    while (true) {
        // For "2023/01" the first pass gives prefix and name "2023"; the second starts at 5, finds
        // no slash, and gives prefix "2023/01" and name "01".
        const std::size_t slash = relative.find('/', start);
        const std::string prefix(relative.substr(0, slash));
        const std::string name(relative.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        // Also refuses leading, doubled and trailing slashes. With `create`, "a//b" fails only
        // after "a" was made.
        if (name.empty() || name == "." || name == "..")
            return std::unexpected(FolderFailure{EINVAL, {}});
        if (const auto it = open_.find(prefix); it != open_.end()) {
            dir = it->second;
        } else {
            int fd = ::openat(dir->get(), name.c_str(), kDirFlags);
            if (fd < 0 && errno == ENOENT && create) {
                // EEXIST means something took the name since the openat above; opening it again
                // decides whether it is a real folder.
                if (::mkdirat(dir->get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                    return std::unexpected(
                        FolderFailure{download::destination_write_error(errno, dir->get()), {}});
                fd = ::openat(dir->get(), name.c_str(), kDirFlags);
            }
            if (fd < 0) {
                // Saved first because the fstatat in `is_link_at` may overwrite errno.
                const int code = errno;
                // O_NOFOLLOW on a link answers ELOOP, or ENOTDIR first because of O_DIRECTORY.
                if (code == ELOOP || (code == ENOTDIR && is_link_at(dir->get(), name)))
                    return std::unexpected(FolderFailure{ELOOP, prefix});
                return std::unexpected(FolderFailure{code, {}});
            }
            dir = std::make_shared<const fs::OwnedFd>(fd);
            open_.emplace(prefix, dir);
        }
        if (slash == std::string_view::npos)
            return dir;
        start = slash + 1;
    }
}

void DestinationFolders::forget(std::string_view relative) {
    if (relative.empty()) {
        open_.clear();
        return;
    }
    // Forgetting "2023" drops "2023/01" but keeps "2023-old", which sorts between them, so the
    // matches need not be adjacent.
    std::erase_if(open_, [&](const auto& entry) {
        const std::string& key = entry.first;
        return key == relative || (key.size() > relative.size() && key.starts_with(relative) &&
                                   key[relative.size()] == '/');
    });
}

void DestinationFolders::each_existing(
    const std::set<std::string>& relative,
    const std::function<void(const std::filesystem::path&)>& work) {
    for (const std::string& folder : relative) {
        // This copy of the handle keeps the folder open while `work` runs, even if the map is
        // emptied meanwhile.
        const auto dir = this->folder(folder, false);
        if (!dir)
            continue;
        if (const std::filesystem::path through = fs::path_through((*dir)->get()); !through.empty())
            work(through);
    }
}

}  // namespace qvx::external
