#include "app/rename/rename_leftovers.hpp"

#include <unistd.h>

#include <charconv>
#include <string>

#include "app/shell/diagnostic_log.hpp"
#include "platform/fs.hpp"
#include "platform/fs_sync.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::folder_rename {

namespace {

// Levels of sub-folders below the chosen folder that a run writes into: the copy folder, a year
// and a month ("renamed/2024/01").
constexpr int kLevelsBelow = 3;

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

void clean(const std::filesystem::path& dir, int level, bool own_job_running, std::size_t& count) {
    const pid_t self = ::getpid();
    const auto removed = fs::remove_unlocked_files(dir, [&](std::string_view name) {
        const auto owner = rename_temporary_owner(name);
        if (!owner || (*owner == 0 && level != 0))  // the log lives in the folder itself
            return false;
        // The log's temporary is written only by an apply, which never runs beside an open.
        return !(own_job_running && *owner == self);
    });
    if (removed) {
        for (const std::string& name : *removed)
            shell::diagnostic_logger(shell::kActivityTarget)
                ->info("temporário deixado por uma interrupção removido: {}",
                       unicode::lossy_utf8((dir / name).string()));
        count += removed->size();
    }
    if (level >= kLevelsBelow)
        return;
    const auto entries = fs::list_dir(dir);
    if (!entries)
        return;
    for (const fs::DirEntry& e : *entries)
        if (e.type == fs::FileType::directory && !e.name.empty() && e.name.front() != '.')
            clean(dir / e.name, level + 1, own_job_running, count);
}

}  // namespace

std::optional<pid_t> rename_temporary_owner(std::string_view name) {
    if (name == kRenameLogTmpName)
        return 0;
    if (auto pid = numbered(name, ".~qvx-heic-", ".jpg"))
        return pid;
    return numbered(name, ".qvx-copy-", ".part");
}

std::size_t remove_rename_leftovers(const std::filesystem::path& folder, bool own_job_running) {
    std::size_t count = 0;
    clean(folder, 0, own_job_running, count);
    return count;
}

}  // namespace qvx::folder_rename
