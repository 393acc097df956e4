// Undo of the last applied run of a folder, from the run's `ApplyReport` (the rename log is not
// replayed; it is only counted for the deletions that cannot be brought back, and the undo adds
// its own lines to it). In rename mode the renamed files take their old names back, set-aside
// companions come out of their live-photo originals folders, and JPEGs converted from kept HEIC
// originals are deleted; in copy mode the copies are deleted. Folders the run created are removed
// once empty.
//
// Names a run freed in any order come back: a file whose old name another file of the run holds
// goes once that one has left it (a chain goes from its free end on, one rename per file), and
// one file of each cycle first steps aside to the ".tmp_rename_" name of its old one. A file that
// is not of the run at an old name stays, with an issue; nothing is replaced. The undo works in
// phases, and a record in the folder (undo_record.hpp), written anew and durable before each
// phase, lets the next opening of the folder finish an undo that a kill cut short, by the names
// the folder holds. The undo works through one handle of the chosen folder. Whatever became of
// the log (deleted, emptied, edited, saved in another encoding), the run is undone from its
// report; only a log of another run (lines of a run, none of this one's), or a folder that became
// a link since and does not lead to the run's whole log, refuses it.
//
// One synchronous call on the caller's thread (which holds its rename-session lock); never fails
// as a whole: each file that cannot be restored becomes an issue and the next one is tried.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvx-core/apply.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/services.hpp"

namespace qvx {

struct UndoResult {
    std::vector<Issue> errors;
    std::uint64_t renames_undone = 0;  // rename mode: renames reverted; copy mode: copies deleted
    std::uint64_t moved_back = 0;      // companions moved back (0 in copy mode)
    std::uint64_t unrecoverable = 0;   // "delete," lines of the log, plus the conversions whose
                                       // originals the run deleted (0 in copy mode)
    // The part of `unrecoverable` that is HEIC originals deleted after their conversion (their
    // JPGs stay); the rest are files deleted to resolve duplicates. The user is told each apart.
    std::uint64_t converted_originals = 0;
    // An undo whose record stays in the folder (a phase's record could not be written, or the
    // record could not be removed or set aside): not finished; the next opening of the folder
    // tries again.
    bool unfinished = false;
    bool operator==(const UndoResult&) const = default;
};

// Why an undo did not start; nothing was touched.
struct UndoRefused {
    enum class Why : std::uint8_t {
        folder,      // the folder cannot be opened
        record,      // its record could not be made durable
        other_run,   // the folder holds another run's log (ESTALE), or is a link now that
                     // does not lead to this run's whole log (`error`: why it cannot be read)
        unfinished,  // an undo cut short earlier is not finished in the folder
        log,         // the log cannot take the line that ties the record to this run
    };
    Why why = Why::folder;
    fs::OsError error;
    std::uint64_t run_lines = 0;      // the lines the run wrote into its log, the header included
    std::uint64_t lines_missing = 0;  // how many of them the log no longer holds
};

// Reverses the run described by `report` in `folder`. `english` names the copy and live-photo
// folders to look for first (the other language's names are tried next). The renamed mark is
// removed from restored files that did not carry it before the run.
// `before_op` is called before each file operation (crash tests stop the process there).
// A `stop` that answers true (the process ending) ends the undo before its next file, as a kill
// there would: the record stays, `unfinished` says so, and the next opening finishes it.
std::expected<UndoResult, UndoRefused> undo_last_run(const std::filesystem::path& folder,
                                                     const ApplyReport& report, bool english,
                                                     const RenameStamp& stamp,
                                                     const FileOpHook& before_op = {},
                                                     const std::function<bool()>& stop = {});

// Finishes an undo that was killed midway, from the record it left in `folder`: which steps of
// the phase under way were done is told by which names the folder holds, whatever the files'
// bytes, and the undo goes on from there, phase by phase, as it would have. This holds after the
// card was taken out and put back and after the folder moved to another disk. What the
// interrupted undo already did counts and is logged once. The result covers the whole undo. The
// log is read as text, as an editor or a spreadsheet saved it (log_records.hpp). A whole record
// with no line of its own in the log (the log gone, or its undo lines taken out) is still
// finished when the log tells no other undo and holds its renames, and the folder shows its undo
// under way. Any other record (of an earlier run whose log a later run wrote anew, of another
// folder, of an older form, damaged) is set aside (".qvx-undo.aside") and told, and what is left
// of the run goes on as undo_salvage.hpp says: no file stays under a temporary name, the files go
// back by the log's renames where it tells the undo under way, and each file not under its old
// name, set aside or made by the run is told. The record of an undo the log tells as over
// (brought back by a backup) is set aside and never acted on again, nothing told. A temporary
// record that a kill left unfinished is removed. A record that cannot be written anew or removed
// stays, `unfinished` says so, and the next call tries again. None when there is no record.
// Called when the folder is opened, before leftovers of an apply are given back.
std::optional<UndoResult> complete_interrupted_undo(const std::filesystem::path& folder,
                                                    const RenameStamp& stamp,
                                                    const FileOpHook& before_op = {},
                                                    const std::function<bool()>& stop = {});

// True while an undo cut short has its record in `folder`: no other run may start there until
// it is finished.
bool has_unfinished_undo(const std::filesystem::path& folder);

// The temporary names (relative to `folder`) of the undo whose record the folder holds, or keeps
// set aside: the by-name recovery leaves them as they are, so that no file of that undo is
// given a name (or a "_dupN") its record does not give it.
std::vector<std::string> undo_temporaries_in(const std::filesystem::path& folder);

// The folder `base`/<name> of a language-dependent folder: the chosen language's name first,
// then the other's; the first that is a real folder (not a link to one) is taken, else the
// chosen language's name.
std::filesystem::path find_language_folder(const std::filesystem::path& base,
                                           const FolderNamePair& names, bool english);

// Removes `folder` when it is empty (never anything inside it); every error is ignored.
void remove_folder_if_empty(const std::filesystem::path& folder);

// Removes, deepest first, each folder on the way to the given relative names under `base`
// (a/b/c.jpg: a/b, then a) that is empty; folders that still hold anything stay.
void remove_emptied_folders(const std::filesystem::path& base,
                            const std::vector<std::string>& names);
// The same for `base` given relative to a run's folders, each removed through its parent's
// handle opened beneath the chosen folder.
void remove_emptied_folders(FolderMaker& folders, std::string_view base,
                            const std::vector<std::string>& names);

}  // namespace qvx
