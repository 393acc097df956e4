/*
 * Works out the per-user folders from an environment lookup and answers two questions about what
 * is mounted at the cache. Each base folder is taken from its XDG variable, or else built under
 * the home folder, and resolving stops at the first base that has neither. Nothing is created
 * here: the results are paths that may not exist yet. The mount checks look at the file system at
 * the moment of the call, so their answer can differ from one call to the next.
 */
#include "app/shell/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/fd_io.hpp"
#include "platform/fs_mount.hpp"
#include "platform/fs_own.hpp"

namespace qvx::shell {

namespace {

// Unset, empty and relative values all come back as absent, so callers need only one fallback. For
// example "cache" is ignored, while "/var/tmp/me" is taken.
std::optional<fs::Path> absolute_variable(const env::EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return fs::Path(*value);
}

std::optional<fs::Path> home(const env::EnvLookup& env) {
    if (auto h = absolute_variable(env, "HOME"))
        return h;
    // A session without HOME: the account's own home folder.
    std::vector<char> buffer(16384);
    // The strings of `pw` point into `buffer`, so the path must be copied out before this function
    // returns.
    passwd pw{};
    passwd* found = nullptr;
    // A zero result alone is not enough: an account without an entry also returns zero, with
    // `found` left null.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return fs::Path(found->pw_dir);
    return std::nullopt;
}

// With HOME=/home/u and XDG_STATE_HOME unset, the fallback ".local/state" gives
// /home/u/.local/state. The error is reached only when the account lookup has failed too.
std::expected<fs::Path, std::string> base(const env::EnvLookup& env, std::string_view variable,
                                          std::string_view fallback) {
    if (auto dir = absolute_variable(env, variable))
        return *dir;
    if (auto h = home(env))
        return *h / fs::Path(std::string(fallback));
    return std::unexpected("cannot find the folder for " + std::string(variable) +
                           ": no home folder is known");
}

}  // namespace

std::expected<AppFolders, std::string> resolve_app_folders(const env::EnvLookup& env) {
    auto config = base(env, "XDG_CONFIG_HOME", ".config");
    if (!config)
        return std::unexpected(config.error());
    auto state = base(env, "XDG_STATE_HOME", ".local/state");
    if (!state)
        return std::unexpected(state.error());
    auto cache = base(env, "XDG_CACHE_HOME", ".cache");
    if (!cache)
        return std::unexpected(cache.error());
    AppFolders folders;
    folders.config = *config / kAppIdentifier;
    folders.logs = *state / kAppIdentifier / "logs";
    folders.cache = *cache / kAppIdentifier;
    // Unlike the others this folder gets no application subfolder when the runtime variable is
    // set. It reads `folders.cache`, so it must come after that assignment.
    folders.instance = absolute_variable(env, "XDG_RUNTIME_DIR").value_or(folders.cache);
    folders.autostart = *config / "autostart";
    return folders;
}

fs::Path preview_folder(const AppFolders& folders) {
    // A folder someone mounted at the preview folder's name holds their files: nothing is
    // written into it, cleared from it or made private there.
    fs::OwnedFd cache(::open(folders.cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A cache folder that cannot be opened, perhaps because it does not exist yet, and a mount
    // check that fails both lead to the usual name.
    if (cache.get() >= 0)
        if (const auto mounted = fs::is_mount_point_at(cache.get(), kPreviewFolderName);
            mounted && *mounted)
            return folders.cache / kOwnPreviewFolderName;
    return folders.cache / kPreviewFolderName;
}

bool cache_folder_is_mounted(const AppFolders& folders) {
    const fs::OwnedFd holder(
        ::open(folders.cache.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (holder.get() < 0)
        return false;
    // The cache folder is looked up by name from its parent, since a mount shows at the entry
    // where it sits. A failed check counts as not mounted.
    const auto mounted = fs::is_mount_point_at(holder.get(), folders.cache.filename().c_str());
    return mounted && *mounted;
}

void remove_tree_quietly(const fs::Path& folder) {
    (void)fs::remove_tree_no_follow(folder);
}

}  // namespace qvx::shell
