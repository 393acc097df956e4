// Makes the folders that a run's new names need below the chosen folder (date folders, the copy
// folder, the set-aside folders), never through a link: each is made and opened relative to the
// chosen folder without following a link at any component, so a link put at such a name stops the
// files that would go there instead of sending them out of the folder. It remembers the folders
// it made itself, so that undo removes those and no folder that was there before, and the folders
// it has checked, so that thousands of names in one date folder cost one check.
//
// A plain value used by one run on one thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs.hpp"
#include "qvx-core/op_error.hpp"

namespace qvx {

class FolderMaker {
  public:
    explicit FolderMaker(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Makes (or checks) the folder part of the relative name `relative` (a/b of a/b/c.jpg);
    // nothing to do for a name without one. ELOOP when a link stands at one of its components.
    fs::Result<void> make_parent_of(std::string_view relative);

    // Makes (or checks) the relative folder `relative` itself.
    fs::Result<void> make_folder(std::string_view relative);

    // The folders this maker created, relative to the chosen folder, each after its parent.
    const std::vector<std::string>& created() const { return created_; }

  private:
    std::filesystem::path folder_;
    std::unordered_map<std::string, fs::Result<void>> checked_;
    std::vector<std::string> created_;
};

// The folder part of a relative name ("" when it has none).
std::string_view folder_part(std::string_view relative);

// Checks, without making anything, that the relative folder `relative` is a real folder below
// `folder` with no link at any of its components ("" is the folder itself).
fs::Result<void> check_folder_beneath(const std::filesystem::path& folder,
                                      std::string_view relative);

// The issue for `name` when its folder could not be made or entered: a link at the folder's name
// is said as such, any other failure as the system's error.
Issue folder_issue(OpKind op, std::string_view name, std::string_view relative_folder,
                   const fs::OsError& error);

// Removes the given relative folders below `folder` that are empty, the last first (so a folder
// listed after its parent goes before it); the others stay. Folders only: rmdir never follows a
// link nor removes anything but an empty folder.
void remove_created_folders(const std::filesystem::path& folder,
                            const std::vector<std::string>& created);

}  // namespace qvx
