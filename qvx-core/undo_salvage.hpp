// What becomes of the photos of an interrupted undo whose record cannot be acted on as it stands:
// damaged, of another folder, or no longer tied to its run (the rename log deleted, or its undo
// lines taken out). The record is set aside; what still tells the run's renames (the log's own
// "rename" lines while it tells an undo under way, else the record's names) is read, and:
// - where the undo was asked for (the log says so) or the folder shows it under way, the photos go
//   back by those renames, chain by chain, as the undo would have taken them: in each chain the
//   one name that is free tells how far it got (see undo_record.hpp);
// - otherwise no photo is moved but those under a temporary name of the undo, each to its old
//   name where free, else back to the name the run gave it (never a "_dupN" the run does not
//   give it).
// Every file of the run that is not known to be under its old name, every companion still set
// aside and every JPEG the run made is told by the name it has now.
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

// The index of the first record past the start line of the last undo the log tells as under
// way (an "undo-start" line without its "undo-end"), if any.
std::optional<std::size_t> open_undo_in(const std::vector<LogRecord>& log);

// The run whose undo was cut short, as far as what is left tells it, and which of its renames
// that undo is known to have done.
struct SalvagePairs {
    std::vector<RenamePair> pairs;
    std::vector<bool> back;  // for each pair: its file is known to be back under its old name
    std::vector<std::string> moved_files;      // companions the run set aside, as they were named
    std::vector<RenamePair> converted_pairs;   // HEIC originals and the JPEGs the run made of them
    std::vector<std::string> created_folders;  // folders the run made (a whole record's only)
    bool english = false;
    bool asked = false;  // the log tells an undo of these renames under way
    // The names are those the run wrote (the log's, or a whole record's): a damaged record's may
    // hold the damage, so nothing but its temporaries is moved by them.
    bool sure = true;
};

// From the log when it names an undo under way that the record is not tied to (the record is
// damaged or of another folder): the lines before that undo's start, each old name that appears
// once (known back: an "undo-rename" line of that undo says so). Else, when the log is gone
// (`log` none): the record's names, whole (known back: as the record says) or as far as a damaged
// one still holds them (`found.salvaged`). None for a record of an older form, or when the log
// tells no undo (the record is from elsewhere or from an earlier run).
SalvagePairs salvage_pairs(const FoundUndoRecord& found,
                           const std::optional<std::vector<LogRecord>>& log);

// True when the log's "rename" lines hold every one of `pairs` (and there is one at least).
bool log_tells_renames(const std::vector<LogRecord>& log, const std::vector<RenamePair>& pairs);

// The record the photos go back by: the chains of the renames (each from its free end on, a file
// under its undo's temporary name taking it from there), as steps of the chains phase, each file
// known back done, and the files in cycles no free end reaches told as unknown (before and after
// their undo such names look alike). `progress`: the folder shows that undo under way (a file
// under its temporary name, or a chain whose free name is past its start). None when names alone
// cannot order the renames (names that differ in letter case only).
struct SalvagePlan {
    UndoRecord record;
    bool progress = false;
};
std::optional<SalvagePlan> salvage_plan(FolderMaker& folders, const SalvagePairs& found);

// Gives the temporaries of `found` in `folders` visible names, as said above, and returns an
// issue for each file of the run not known to be under its old name now (gone ones are not told:
// a record from elsewhere names nothing of this folder). `before_op` is called before each
// rename.
std::vector<Issue> salvage_undo(FolderMaker& folders, const SalvagePairs& found,
                                const RenameStamp& stamp, const FileOpHook& before_op = {});

// An issue for each companion still in a live-photo originals folder (with `companions`) and each
// JPEG the run made that is still there, so that the user knows every file the run moved or made.
std::vector<Issue> tell_made_and_moved(FolderMaker& folders, const SalvagePairs& found,
                                       bool companions);

}  // namespace qvx
