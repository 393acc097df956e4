#include "app/rename/rename_leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "app/shell/diagnostic_log.hpp"
#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "platform/fs_sync.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::folder_rename {

namespace {

// A bound on the walk for a pathological tree; far beyond what a run makes (the sub-folders a
// scan names, the copy folder, a year, a month and a day, the set-aside folder).
constexpr int kMaxLevelsBelow = 64;

// prefix <digits> "-" <digits> suffix; the first number is returned.
std::optional<pid_t> numbered(std::string_view name, std::string_view prefix,
                              std::string_view suffix) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size())
        return std::nullopt;
    for (std::size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9'))
            return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(middle.data(), middle.data() + dash, pid);
    if (ec != std::errc() || end != middle.data() + dash)
        return std::nullopt;
    return pid;
}

// The names of the sub-folders of the open folder `dir` worth entering: not hidden, and real
// folders when looked at without following links.
std::vector<std::string> subfolders(int dir) {
    std::vector<std::string> out;
    // A listing of its own: the descriptor's offset stays for the caller.
    const int list_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return out;
    DIR* listing = ::fdopendir(list_fd);
    if (listing == nullptr) {
        ::close(list_fd);
        return out;
    }
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name(e->d_name);
        if (name.empty() || name.front() == '.')
            continue;
        if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)
            out.emplace_back(name);
    }
    ::closedir(listing);
    return out;
}

// Every folder is reached by descriptor from its parent, never following a link, and only on
// the chosen folder's own file system: a folder swapped for a link meanwhile, or a mount
// inside, is not entered.
void clean(int dir, const std::filesystem::path& shown, dev_t device, int level,
           bool own_job_running) {
    const pid_t self = ::getpid();
    const auto removed = fs::remove_unlocked_files_at(dir, [&](std::string_view name) {
        const auto owner = rename_temporary_owner(name);
        if (!owner || (*owner == 0 && level != 0))  // the log lives in the folder itself
            return false;
        // The log's temporary is written only by an apply, which never runs beside an open.
        return !(own_job_running && *owner == self);
    });
    if (removed)
        for (const std::string& name : *removed)
            shell::diagnostic_logger(shell::kActivityTarget)
                ->info("temporário deixado por uma interrupção removido: {}",
                       unicode::lossy_utf8((shown / name).string()));
    if (level >= kMaxLevelsBelow)
        return;
    for (const std::string& name : subfolders(dir)) {
        fs::OwnedFd sub(
            ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (sub.get() < 0 || ::fstat(sub.get(), &st) != 0 || st.st_dev != device)
            continue;
        clean(sub.get(), shown / name, device, level + 1, own_job_running);
    }
}

}  // namespace

std::optional<pid_t> rename_temporary_owner(std::string_view name) {
    if (name == kRenameLogTmpName || name == kRunRecordTmpName)
        return 0;
    if (auto pid = numbered(name, ".~qvx-heic-", ".jpg"))
        return pid;
    return numbered(name, ".qvx-copy-", ".part");
}

void remove_rename_leftovers(const std::filesystem::path& folder, bool own_job_running) {
    fs::OwnedFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (root.get() >= 0 && ::fstat(root.get(), &st) == 0)
        clean(root.get(), folder, st.st_dev, 0, own_job_running);
}

}  // namespace qvx::folder_rename
