// What becomes of the photos of an interrupted undo whose record cannot be acted on: damaged, of
// another form, or no longer tied to its run because the rename log was deleted. The undo is not
// finished (nothing proves which of the run's files the folder still holds), but no photo stays
// hidden: each file under the temporary name of an old name takes that old name where it is
// free, else goes back to the name the run gave it (where both are held, it keeps the temporary
// name rather than take a "_dupN" the record does not give it), and each file of the run that
// may not be under its old name is told by the name it has now.
//
// Functions only; called from the folder-open command under the rename-session lock.
#pragma once

#include <optional>
#include <vector>

#include "qvx-core/folder_maker.hpp"
#include "qvx-core/log_records.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/rename_pair.hpp"
#include "qvx-core/services.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx {

// The renames of the run whose undo was cut short, as far as what is left tells them, and which
// of them that undo is known to have done.
struct SalvagePairs {
    std::vector<RenamePair> pairs;
    std::vector<bool> back;  // for each pair: its file is known to be back under its old name
};

// The whole record's renames (of the current form) when the log is gone or names its undo as under
// way (known back: as the record says); else, when the log names an undo under way (the record
// damaged), the "rename" lines of the log before that undo's start, each old name that appears once
// (known back: an "undo-rename" line of that undo says so). None when the log tells of no undo
// under way: the record came from elsewhere or from an earlier run, and moves nothing. `log` is
// none when the log is gone or cannot be read.
SalvagePairs salvage_pairs(const std::optional<UndoRecord>& record,
                           const std::optional<std::vector<LogRecord>>& log);

// Gives the temporaries of `found` in `folders` visible names, as said above, and returns an
// issue for each file of the run not known to be under its old name now (gone ones are not told:
// a record from elsewhere names nothing of this folder). `before_op` is called before each
// rename.
std::vector<Issue> salvage_undo(FolderMaker& folders, const SalvagePairs& found,
                                const RenameStamp& stamp, const FileOpHook& before_op = {});

}  // namespace qvx
