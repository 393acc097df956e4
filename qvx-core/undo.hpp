// Undo of the last applied run of a folder, from the run's `ApplyReport` (the rename log is not
// replayed, nor read at all; the undo adds its own lines to it as the user's report). In rename
// mode the renamed files take their old names back, set-aside companions come out of their
// live-photo originals folders, and JPEGs converted from kept HEIC originals are deleted; in copy
// mode the copies are deleted. Folders the run created are removed once empty.
//
// Names a run freed in any order come back: a file whose old name another file of the run holds
// goes once that one has left it (a chain goes from its free end on, one rename per file), and
// one file of each cycle first steps aside to the ".tmp_rename_" name of its old one. A file that
// is not of the run at an old name stays, with an issue; nothing is replaced, and no file is left
// under a temporary name. The undo works in phases, and keeps its progress in its own record in
// the folder (undo_journal.hpp): the whole of what it undoes before its first file operation,
// each phase's steps before the phase, each step's end after it. So the next opening of the
// folder finishes an undo that a kill cut short at any instant, from that record alone. The undo
// works through one handle of the chosen folder. Whatever became of the log (deleted, emptied,
// edited, saved in another encoding), the run is undone from its report.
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
    std::uint64_t unrecoverable = 0;   // files the run deleted to resolve duplicates, plus the
                                       // conversions whose originals it deleted (0 in copy mode)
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
        other_run,   // the path is a link now where the run found a folder (ELOOP)
        unfinished,  // an undo cut short earlier is not finished in the folder
    };
    Why why = Why::folder;
    fs::OsError error;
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

// Finishes an undo that was killed or stopped midway, from the record it left in `folder`: the
// steps whose end the record holds stand as it says; the one a kill cut (or any whose end a
// damaged record lost) is told done or not by which names the folder holds, whatever the files'
// bytes; and the undo goes on from there, phase by phase, as it would have. This holds after the
// card was taken out and put back and after the folder moved to another disk. What the
// interrupted undo already did counts, and each of its log lines is written once. The result
// covers the whole undo. A record whose plan cannot be read (damaged, or an older version's) is
// set aside (".qvx-undo.aside") and told; its files are left where they are, and the opening's
// recovery gives each ".tmp_rename_" name back its visible name. A temporary record that a kill
// left before it took its name is removed (nothing was touched yet). A record that cannot be
// written to or removed stays, `unfinished` says so, and the next call tries again. None when
// there is no record. Called when the folder is opened, before leftovers of an apply are given
// back.
std::optional<UndoResult> complete_interrupted_undo(const std::filesystem::path& folder,
                                                    const RenameStamp& stamp,
                                                    const FileOpHook& before_op = {},
                                                    const std::function<bool()>& stop = {});

// True while an undo cut short has its record in `folder`: no other run may start there until
// it is finished.
bool has_unfinished_undo(const std::filesystem::path& folder);

// The temporary names (relative to `folder`) of the undo whose record the folder holds: the
// by-name recovery leaves them to that undo's finish, which knows where each goes.
std::vector<std::string> undo_temporaries_in(const std::filesystem::path& folder);

// The folder `base`/<name> of a language-dependent folder: the chosen language's name first,
// then the other's; the first that is a real folder (not a link to one) is taken, else the
// chosen language's name.
std::filesystem::path find_language_folder(const std::filesystem::path& base,
                                           const FolderNamePair& names, bool english);

// Removes, deepest first, each folder on the way to the given relative names under `base`
// (a/b/c.jpg: base/a/b, then base/a) that is empty; folders that still hold anything stay. `base`
// is relative to a run's folders, each removed through its parent's handle opened beneath the
// chosen folder.
void remove_emptied_folders(FolderMaker& folders, std::string_view base,
                            const std::vector<std::string>& names);

}  // namespace qvx
