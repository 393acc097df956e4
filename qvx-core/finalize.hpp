// Finalising a copy-mode run: the run left the folder untouched and put renamed copies into the
// copy folder ("renamed" / "renomeados") inside it. Finalising turns that into the result of a
// rename in place: each original whose copy checks out is deleted, the plan's companions are set
// aside into live-photo originals folders, the copies move out of the copy folder under their
// new names, kept HEIC originals take their JPEG's name with their own extension, and the emptied
// copy folder goes. An original is deleted only once its copy, checked first (it exists, has
// the original's size when the extension is the same, and is on disk), stands in the folder
// under its final name and that rename is on disk too; a copy that cannot be promoted leaves its
// original where it was, with an issue saying so. The finalise keeps its progress in its own
// record (finalize_record.hpp) and writes the log's lines from it, so a finalise cut anywhere is
// finished by the folder's next opening from that record alone, each line written once.
//
// One synchronous call on the caller's thread (which holds its rename-session lock); never fails
// as a whole: each file that cannot be handled becomes an issue and is left as it was. A `stop`
// that answers true (the process ending) ends it before the next file, from the checking pass
// on: the lines of what was done go to the log, the record stays, and the folder's next opening
// finishes the run. `before_op` is called before each file operation and before the log's
// append, `before_entry` before each entry of the record (crash tests stop the process there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvx-core/name_set.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/rename_pair.hpp"
#include "qvx-core/services.hpp"

namespace qvx {

struct FinalizeResult {
    std::vector<Issue> errors;
    std::vector<std::string> moved_names;  // companions set aside, as named before the move
    std::uint64_t deleted_originals = 0;
    std::uint64_t promoted = 0;  // copies moved into the folder, plus kept HEIC originals renamed
    std::uint64_t moved = 0;
    bool stopped = false;  // a stop ended it before its last file
    // Stopped with its record in the folder: the folder's next opening finishes it. False after
    // a stop only where the record could not be written.
    bool finishes_at_next_open = false;
    // Its record's plan could not be read: nothing was done, the record is set aside (told in
    // `errors`).
    bool record_set_aside = false;
    bool operator==(const FinalizeResult&) const = default;
};

// `copied_pairs`: (original's name in `folder`, copy's name inside the copy folder); `junk`: the
// plan's companions (empty without a plan); `kept_heic_originals`: the HEIC names of the run's
// conversions when it kept the originals (empty otherwise). `english` chooses the copy folder
// looked for first and the live-photo originals folder the companions go to.
FinalizeResult finalize_copy(const std::filesystem::path& folder,
                             const std::vector<RenamePair>& copied_pairs,
                             const std::vector<std::string>& junk,
                             const std::filesystem::path& log_path,
                             const NameSet& kept_heic_originals, bool english,
                             const RenameStamp& stamp, const FileOpHook& before_op = {},
                             const std::function<bool()>& stop = {},
                             const std::function<void()>& before_entry = {});

// Finishes a finalise that was cut short, from the record it left in `folder` alone: the steps
// it did are skipped, the rest of its plan is carried out (an original whose copy it promoted
// goes while that copy still holds its bytes), and the lines it had not written go to the log.
// The counts cover the whole finalise: what the cut part finished counts as done, never as an
// error. None when no record is there. Called when the folder is opened, before leftovers of an
// apply are given back.
std::optional<FinalizeResult> complete_interrupted_finalize(
    const std::filesystem::path& folder, const RenameStamp& stamp, const FileOpHook& before_op = {},
    const std::function<bool()>& stop = {}, const std::function<void()>& before_entry = {});

}  // namespace qvx
