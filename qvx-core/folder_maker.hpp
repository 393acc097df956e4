// The folders of one run below the chosen folder: the run opens the chosen folder once, and
// makes (date folders, the copy folder, the set-aside folders) and enters every folder below it
// relative to that handle, never through a link: each is opened beneath the chosen folder
// without following a link at any component, so a link put at such a name stops the files that
// would go there instead of sending them out of the folder. Each file operation of the run names
// its file relative to a handle of its folder opened just before (`entry`): a folder moved away
// or swapped for a link meanwhile cannot redirect it out of the chosen folder, and from the
// swap on the files that would go through it fail with a clear issue. It remembers the folders
// it made itself, so that undo removes those and no folder that was there before.
//
// A plain value used by one run on one thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "qvx-core/op_error.hpp"

namespace qvx {

// One entry of a run's folder: a handle of the folder that holds it, opened beneath the chosen
// folder (or the chosen folder's own), and its name there.
struct FolderEntry {
    fs::OwnedFd owned;  // the handle when it is not the chosen folder's
    int dir = -1;
    std::string name;

    // A path that reaches the entry through the handle ("/proc/self/fd/<n>/<name>"), for the
    // services that take paths (the mark, the converter, the copy): it resolves the folder the
    // handle holds, wherever that folder has gone, never a link put at its old path.
    std::filesystem::path path() const;
};

class FolderMaker {
  public:
    // Opens the chosen folder (links followed: the user chose it).
    explicit FolderMaker(std::filesystem::path folder);

    // Makes (or checks) the folder part of the relative name `relative` (a/b of a/b/c.jpg);
    // nothing to do for a name without one. ELOOP when a link stands at one of its components.
    fs::Result<void> make_parent_of(std::string_view relative);

    // Makes (or checks) the relative folder `relative` itself.
    fs::Result<void> make_folder(std::string_view relative);

    // The relative name `relative` as its folder's handle, opened now beneath the chosen folder
    // (made first with `create`), and its last component. ELOOP when a link stands at one of
    // the folder's components, ENOENT when it is missing and not to be made.
    fs::Result<FolderEntry> entry(std::string_view relative, bool create = false);

    // Renames the relative name `from` to the relative name `to` without replacing anything,
    // each through a handle of its folder (`to`'s made first with `make_folder`).
    FileResult rename(std::string_view from, std::string_view to, bool make_folder);

    // Deletes the file (or link) at the relative name `relative` through a handle of its folder.
    fs::Result<void> unlink(std::string_view relative);

    // Removes the relative folder `relative` when it is empty (rmdir through its parent's
    // handle: never a link, never a folder with anything in it).
    void remove_if_empty(std::string_view relative);

    // The chosen folder's handle; -1 when it could not be opened.
    int root() const { return root_.get(); }
    // Why the chosen folder could not be opened (errno), 0 when it was.
    int root_error() const { return root_error_; }
    // A path that reaches the chosen folder through its handle.
    std::filesystem::path root_path() const;

    // The folders this maker created, relative to the chosen folder, each after its parent.
    const std::vector<std::string>& created() const { return created_; }

  private:
    fs::Result<fs::OwnedFd> open_folder(std::string_view relative, bool create);

    std::filesystem::path folder_;
    fs::OwnedFd root_;
    int root_error_ = 0;
    std::vector<std::string> created_;
    std::unordered_set<std::string> made_;  // created_, for lookup
};

// Renames `from` to `to` (both of one run) without replacing anything, as
// `rename_no_overwrite` does.
FileResult rename_no_overwrite(const FolderEntry& from, const FolderEntry& to);

// True when `path` itself (its last component) is a symbolic link.
bool path_is_link(const std::filesystem::path& path);

// The folder part of a relative name ("" when it has none).
std::string_view folder_part(std::string_view relative);

// Checks, without making anything, that the relative folder `relative` is a real folder below
// `folder` with no link at any of its components ("" is the folder itself).
fs::Result<void> check_folder_beneath(const std::filesystem::path& folder,
                                      std::string_view relative);

// The issue for `name` when its folder could not be made or entered: a link at the folder's name
// is said as such, naming the folder that is the link (2023 when 2023/01 could not be entered
// because 2023 is a link), any other failure as the system's error.
Issue folder_issue(const FolderMaker& folders, OpKind op, std::string_view name,
                   std::string_view relative_folder, const fs::OsError& error);

}  // namespace qvx
