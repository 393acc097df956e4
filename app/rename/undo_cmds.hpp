// The two ways out of an applied rename: `qvx_rename_undo` puts the run back (files get their
// old names, set-aside files come back, copies go) and `qvx_rename_cleanup` makes it permanent
// (the rename log and the files this run set aside are deleted, emptied set-aside folders
// removed). Both are tasks on the worker pool; each refuses while a job runs, then holds the
// rename-session lock for its whole file work.
#pragma once

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::folder_rename {

// {} -> {renamesUndone, movedBack, unrecoverable, convertedOriginals, errors}.
void qvx_rename_undo(const shell::App& app, host::CommandRequest request);
// {} -> {errors}.
void qvx_rename_cleanup(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::folder_rename
