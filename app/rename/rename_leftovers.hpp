// Temporaries of the rename workflow that a crash left behind in a renamed folder: the HEIC
// conversion's ".~qvx-heic-<pid>-<n>.jpg" beside its JPEG, the copy mode's
// ".qvx-copy-<pid>-<n>.part" beside its copy, the log's "_rename_log.csv.tmp" and the run
// record's ".qvx-run.tmp". Opening the
// folder removes them: only names of exactly those forms, only regular files (links are not
// followed, neither at the name nor on the way to it), in the folder and every sub-folder below
// it on its own file system (not hidden ones: a run may write at any depth the scan's
// sub-folders, the copy folder and a date folder by day add up to), and never one this process may
// still be writing: while a job of ours runs, temporaries named with our own process id stay.
//
// Functions only; called from the folder-open command's thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace qvx::folder_rename {

// The process id in `name` when it has exactly the form of a HEIC or copy temporary;
// 0 for the log's or the run record's temporary; none for any other name.
std::optional<pid_t> rename_temporary_owner(std::string_view name);

// Removes the leftovers under `folder` (see the file comment). `own_job_running`: a job of this
// process is running, so its own temporaries are kept.
void remove_rename_leftovers(const std::filesystem::path& folder, bool own_job_running);

}  // namespace qvx::folder_rename
