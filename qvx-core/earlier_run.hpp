// The part of a rename run that a stop or a kill cut short, read back from the folder: its log
// says what the run did or was about to do, and the names in the folder say which of those
// operations took place. The run that finishes it (an apply again) keeps these lines at the head
// of its own log and joins this part to its own report, so that one undo brings back every old
// name of both parts, and the log lists only what was done.
//
// Pure functions over a log's text and the folder's names; called on the apply job's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "qvx-core/apply.hpp"
#include "qvx-core/services.hpp"

namespace qvx {

struct EarlierRun {
    // What the earlier part did, in the rename-mode form of a report: renamed pairs (kept HEIC
    // originals included), set-aside files, conversions, the folders its new names stand in.
    ApplyReport part;
    // Its log lines that took place (no header), in the log's order.
    std::string log_lines;
    std::uint64_t deleted = 0;  // files the earlier part gave up (its "delete" lines done)
};

// Reads `log_text` (the folder's rename log, as any editor may have saved it) against the names
// in `folder`. A "rename" counts when the file is under its new name with the renamed mark and
// its old name is free (or is the new name of another rename that counts); a "convert" when its
// JPEG is there with the mark; a "move" when the file left its name for its set-aside place; a
// "delete" when nothing is at the name. A name that a later line of the log plans otherwise
// counts by that later line only. Other lines (undo, copy, finalise) are not of a rename run.
EarlierRun earlier_run_from_log(const std::filesystem::path& folder, std::string_view log_text,
                                const RenameStamp& stamp);

// With converted originals to be deleted: each HEIC original the earlier part converted but was
// cut short before deleting (it stands under its new name beside its JPEG) is deleted now, once
// its JPEG is on the disk, as one run would have; it leaves `earlier`'s renamed pairs. A failure
// is an issue (`deleteOriginal`) and the original stays.
void finish_earlier_deletions(const std::filesystem::path& folder, EarlierRun& earlier,
                              std::vector<Issue>& errors);

// `later` (the run that finished `earlier`) with `earlier` joined to it: a file the later run
// took from a name the earlier part gave it is one rename from its first name to its last; a
// conversion of such a file is told from its first name. The later run's log, counts and
// flags stand; converted originals count as kept when either part kept them, so that an undo
// deletes a JPEG only where its HEIC is back.
ApplyReport join_earlier_run(const EarlierRun& earlier, ApplyReport later);

}  // namespace qvx
