// Renaming files to names the user typed: the files without a capture date are left out of the
// rename plan, and the interface lets the user type a new name for each. Each file is renamed in
// one step inside its own sub-folder, never over an existing file, and only to a name Windows can
// hold (so the folder stays usable on a FAT card or a shared drive); what was done is appended to
// the folder's rename log. No renamed mark is set.
//
// Runs on the caller's thread and keeps nothing between calls.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qvx-core/op_error.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

struct EditedPairsResult {
    std::vector<RenamePair> renamed;  // (old, new relative path) of each completed rename
    std::vector<Issue> errors;        // in input order
    bool operator==(const EditedPairsResult&) const = default;
};

// For each pair (old: a relative path in `folder`; new: the typed file name, no folder part):
// the name is trimmed of white space; an empty name, or one equal to the old file name, is
// skipped silently. A name Windows cannot hold (".", "..", control characters, " * / : < > ? \ |,
// a trailing blank or period, a reserved device name) gives `InvalidWindowsName`; a file that is
// gone gives `FileGone`; a target that exists gives `AlreadyExists` with the target's name.
// Otherwise the file is renamed without replacing, beside where it is. The completed renames are
// appended to `log_path` as "rename" lines (a missing log is created without a header). Never
// fails as a whole.
EditedPairsResult apply_edited_pairs(const std::filesystem::path& folder,
                                     const std::vector<RenamePair>& pairs,
                                     const std::filesystem::path& log_path);

}  // namespace qvx
