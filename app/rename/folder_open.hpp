// Opening a folder for renaming: `qvx_folder_open` checks the folder, gives back the files an
// interrupted apply left under temporary names, records which files the workflow may touch,
// proposes the kinds to scan first and stores a fresh `RenameSession` in place of any previous
// one. The command runs as a task on the worker pool; its body may run on any thread and takes
// the job-slot, activity, settings and rename-session locks one after the other, never two at
// once.
#pragma once

#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/names.hpp"

namespace qvx::folder_rename {

// The kinds a first scan covers for these names: photo and video when the names hold a photo
// or video, or none of photo, video, audio and document; otherwise the audio and document
// kinds they hold. "other" is never an initial kind.
KindSet initial_kinds(const std::vector<std::string>& names);

// {folder, onlyFiles?, alreadyConverted?} -> FolderInfo, or "notFound" (not a folder), "busy" (an
// apply job runs) or "invalidArgument" (an unsafe relative path, after the recovery). A failure
// leaves the previous session as it was. A task.
void qvx_folder_open(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::folder_rename
