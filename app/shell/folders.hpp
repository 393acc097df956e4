// The per-user folders of the application, named by its identifier, following the XDG base
// directory rules: configuration in $XDG_CONFIG_HOME (default ~/.config), logs in
// $XDG_STATE_HOME (default ~/.local/state) under "logs", temporary work such as device previews
// in $XDG_CACHE_HOME (default ~/.cache), the single-instance socket in $XDG_RUNTIME_DIR or else
// the cache folder, start at sign-in in $XDG_CONFIG_HOME/autostart. A variable that is empty or
// not an absolute path is ignored, as the rules say. Pure over the environment given (the
// preview folder aside, see below); any thread.
#pragma once

#include <expected>
#include <string>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace qvx::shell {

inline constexpr const char* kAppIdentifier = "com.quonderavelix.windows";
inline constexpr const char* kPreviewFolderName = "Quonderavelix-preview";
inline constexpr const char* kOwnPreviewFolderName = "previews";

struct AppFolders {
    fs::Path config;     // settings.json, history.json
    fs::Path logs;       // activity.log
    fs::Path cache;      // previews; private to the user (0700 when created)
    fs::Path instance;   // the single-instance lock and socket
    fs::Path autostart;  // the sign-in entry
};

// Fails with a text when neither the XDG variable nor a home folder gives a place.
std::expected<AppFolders, std::string> resolve_app_folders(const env::EnvLookup& env);

// The folder where device previews are copied for opening: kPreviewFolderName in the cache
// folder, or kOwnPreviewFolderName there while something is mounted at the first name (someone's
// files, whose folder is neither written into nor made private). Looks at the file system.
fs::Path preview_folder(const AppFolders& folders);

// True when something is mounted at the cache folder itself: someone's files, where no preview
// is made, cleared or made private.
bool cache_folder_is_mounted(const AppFolders& folders);

// Removes a folder with everything in it, never following a link at any level (a link, the
// folder itself included, is removed as a link) and never entering another file system (a
// folder that is itself a mount point is left whole). Every failure is ignored: what cannot be
// removed stays.
void remove_tree_quietly(const fs::Path& folder);

}  // namespace qvx::shell
