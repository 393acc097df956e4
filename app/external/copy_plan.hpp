// The plan of a drive copy: which session items a request selects, where the layout puts each
// one under the destination, and the final target of each after the user's answers to name
// clashes ("_dupN" names for what would land on a taken name, the name kept for the first
// "keep the incoming file" answer per target). Targets of the selection are compared with each
// other by `name_key`; against the destination the file system decides, as the check does: a
// name is taken there when something exists under that exact name (links not followed). Works
// on copies and asks the destination about each name; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/external/destination_folders.hpp"
#include "app/external/external_session.hpp"
#include "app/external/file_transfer.hpp"
#include "app/external/resolutions_arg.hpp"
#include "app/shell/errors.hpp"
#include "qvx-core/external.hpp"

namespace qvx::external {

// The relative target of an item: its name ("flat"), its id ("mirrorSource"), or its name in
// the date sub-folder of its capture date's own calendar day ("byDate"; the name alone without
// a capture date or a sub-folder).
std::string drive_target_path(const ExternalItem& item, const ExternalCopyLayout& layout);

// True for a relative path whose components are all real names: not empty, not "." or "..",
// no NUL byte, and no leading '/'. Only such a path is ever joined onto the destination.
bool is_safe_relative_path(std::string_view path);

// `base` joined with `relative`, a path that `is_safe_relative_path` accepts (or empty): what
// `join_relative_path` gives, in one piece rather than one component at a time.
std::filesystem::path join_safe_relative_path(const std::filesystem::path& base,
                                              std::string_view relative);

// The items of `ids` in request order, each id once; "notFound" for the first id the session
// does not hold.
std::expected<std::vector<ExternalItem>, shell::CmdError> resolve_external_ids(
    const ExternalSession& session, const std::vector<std::string>& ids);

struct CopyTargets {
    std::unordered_map<std::string, std::string> targets;          // id -> final target
    std::unordered_map<std::string, std::string> replace_targets;  // id -> target it replaces
    // id -> its target, which already holds a file of the same bytes (an earlier copy that was
    // interrupted before its source could go): copied already, never copied again under a
    // "_dupN" name.
    std::unordered_map<std::string, std::string> already_there;
};

// True when `a` and `b` may be one file: the same file identity, or, on one file system, the
// same path once links are resolved and letters are folded (a card that folds case gives two
// spellings of one file two identities). A false "may be" only keeps a file that could have
// gone; never the reverse.
bool may_be_same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The same for the file at `a` (its identity read through its folder's handle).
bool may_be_same_file(const FilePlace& a, const std::filesystem::path& b);

// True when the file that `item` is below `source` is already at `target` below `destination`
// (whose folders are `folders`): a regular file there, reached as the copy reaches it (no link
// followed below the destination), not the source itself, holds exactly its bytes.
bool already_at_target(const std::filesystem::path& source, const ExternalItem& item,
                       DestinationFolders& folders, const std::filesystem::path& destination,
                       const std::string& target);

// Where below `destination` the file that `item` is below `source` is already, with its bytes,
// as `already_at_target` tells it: at `target` itself; else, when `target` is taken by another
// file, at one of its "_dupN" forms there; else, when the item's own name is a "_dupN" form
// (a photo given back under such a name, or copied so once), at the name it was made from or
// another "_dupN" form of it. A place whose key (`name_key` of its relative path) is in `claimed`
// is passed over; the one found joins it. Nothing when the bytes are nowhere there.
std::optional<std::string> already_copied_at(const std::filesystem::path& source,
                                             const ExternalItem& item, DestinationFolders& folders,
                                             const std::filesystem::path& destination,
                                             const std::string& target,
                                             std::unordered_set<std::string>& claimed);

// The final targets of `items` under `destination` (see above). A name whose metadata cannot be
// read counts as free. With a `source`, an item without an answer whose bytes are already at
// the destination (`already_copied_at`, its exact target first for every item) goes to
// `already_there` (and `targets`, with that place) instead. `stopped`, when given, is asked
// before each comparison: once it says so, nothing more is compared.
CopyTargets plan_copy_targets(const std::vector<ExternalItem>& items,
                              const ExternalCopyLayout& layout, const Resolutions& resolutions,
                              const std::filesystem::path& destination,
                              const std::filesystem::path& source = {},
                              const std::function<bool()>& stopped = {});

}  // namespace qvx::external
