// What happens when an incoming file meets a file that already has its name.
//
// `assign_dup_names` applies the user's answers to the clashes of a rename plan: keep the
// existing file (the incoming one is given up), keep the incoming one (the existing one is given
// up), or keep both with a free "_dupN" name. `recover_replacements` finishes a "keep the
// incoming file" replacement of a download or drive copy: the incoming file, written as
// "_qvx_replace_" + name, is put over the existing file in one replacing rename, or kept under a
// free "_dupN" name when that fails, never lost.
//
// Both run on the caller's thread and keep nothing between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qvx-core/name_fit.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

// The first "_dupN" form of `name` (N = 2, 3, ...; `fitting_duplicate_name`, cut to fit a name
// of most file systems) for which `taken` is false. No upper limit: the caller's test must
// become false eventually.
std::string first_free_duplicate(std::string_view name,
                                 const std::function<bool(const std::string&)>& taken);

// The files that the answers give up; relative names, in clash order. The apply step deletes
// the existing ones first, then the incoming ones, before any rename.
struct DupAssignment {
    std::vector<std::string> incoming_to_delete;  // old names of renames answered keepExisting
    std::vector<std::string> existing_to_delete;  // existing names of clashes answered
                                                  // keepIncoming
    bool operator==(const DupAssignment&) const = default;
};

// Applies each clash's resolution to the rename whose old and new names equal the clash's
// (clashes matching no rename are ignored): keepExisting removes the rename (the others keep
// their order), keepIncoming keeps it, keepBoth gives it the first "_dupN" form of its new name
// whose `name_key` is neither among the plan's new names at that moment nor among the entries of
// the folder and of each clash's sub-folder (read once, before any change; unreadable folders
// and entries count as nothing). Deletes nothing itself.
DupAssignment assign_dup_names(const std::vector<RenameDuplicate>& collisions,
                               std::vector<RenamePair>& renames,
                               const std::filesystem::path& folder);

// The names now present and the problems of a set of replacements.
struct ReplacementResult {
    std::vector<std::string> names;
    std::vector<Issue> errors;  // `OpKind::replace`, named after the target
    bool operator==(const ReplacementResult&) const = default;
};

// For each name of `names` (in `folder`): a name without the "_qvx_replace_" prefix passes
// through unchanged. Otherwise the file is moved to the name without the prefix: by a
// no-overwrite rename when nothing is there, by one replacing rename when a file (or link) is
// there, never over a folder ("o destino é uma pasta"). On failure an issue is recorded and the
// file is kept under the first free "_dupN" form of the target name, or under its temporary name
// when even that fails; a temporary that no longer exists reports no name. Never fails as a
// whole.
ReplacementResult recover_replacements(const std::filesystem::path& folder,
                                       const std::vector<std::string>& names);

}  // namespace qvx
