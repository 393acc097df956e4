// The rename plan: the scan's proposal turned into the final renames after the user's review
// choices (unchecked rows, a name prefix, HEIC-to-JPG conversion, date sub-folders), plus the
// clash test of planned names against what already exists in the folder. Pure name arithmetic
// except `find_collisions`, which asks the file system about each target. Nothing keeps state;
// every function runs on the caller's thread (the rename commands, under the rename-session
// lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvx-core/name_fit.hpp"
#include "qvx-core/name_set.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/organization.hpp"
#include "qvx-core/rename_pair.hpp"
#include "qvx-core/services.hpp"

namespace qvx {

// The review choices handed to `build_rename_plan`. JSON keys in field order: "prefix",
// "alreadyConverted", "convertHeic", "organization".
struct PlanOptions {
    std::string prefix;         // as typed; cleaned by `clean_prefix` inside the plan
    NameSet already_converted;  // HEIC names converted before (never converted again)
    bool convert_heic = false;  // the user asked and a converter exists on this computer
    OrganizationMode organization = OrganizationMode::none;

    bool operator==(const PlanOptions&) const = default;
};

// The prepared renames, junk moves and conversions. JSON keys: "renames", "junk",
// "conversions".
struct RenamePlan {
    std::vector<RenamePair> renames;  // in the scan's order; new names final (prefix, folders)
    std::vector<std::string> junk;    // the scan's junk less the unchecked names, scan order
    NameSet conversions;              // old names of the HEIC files to convert, byte order

    bool operator==(const RenamePlan&) const = default;
};

// The answer to a clash between a new name and an existing file.
enum class Resolution : std::uint8_t {
    keep_existing = 0,  // "keepExisting"
    keep_incoming = 1,  // "keepIncoming"
    keep_both = 2,      // "keepBoth"
};

// "keepExisting", "keepIncoming", "keepBoth".
std::string_view resolution_name(Resolution resolution);
// The resolution of an exact member name; none for any other text.
std::optional<Resolution> parse_resolution(std::string_view text);

// One rename whose target already exists in the folder. JSON keys in field order: "existing",
// "old", "new", "resolution".
struct RenameDuplicate {
    std::string existing;  // the name already at the target (equals new_name)
    std::string old_name;
    std::string new_name;
    Resolution resolution = Resolution::keep_both;

    bool operator==(const RenameDuplicate&) const = default;
};

// Builds the plan from a scan, the unchecked names (exact text) and the review choices. Order:
// unchecked rows out, HEIC renames to ".jpg", "_dupN" for repeated names (by `name_key`), date
// sub-folders, prefix. Names in `claimed_first` (in the form before prefix and date sub-folders)
// are taken before any of the plan's. Never fails; touches no file.
RenamePlan build_rename_plan(const ScanResult& scan, const NameSet& unchecked,
                             const PlanOptions& options,
                             const std::vector<std::string>& claimed_first = {});

// The HEIC files of `scan` that a run renamed and marked but never converted: with conversion
// asked, each takes its place in the plan again. An apply renames a HEIC to its new name and
// marks it before the JPEG is made, so a kill in between leaves it marked and alone, which the
// scan then counts as renamed before (or already named). Each such file (a HEIC name among
// `scan.already_renamed` and `scan.already_in_pattern`, not in `already_converted`, carrying the
// mark, with nothing at its stem + ".jpg" beside it) is returned as the conversion to that JPEG
// name, in the scan's order; names another rename of `plan` already aims at are left out.
std::vector<RenamePair> unconverted_heic(const std::filesystem::path& folder,
                                         const ScanResult& scan, const RenamePlan& plan,
                                         const NameSet& already_converted,
                                         const RenameStamp& stamp);

// The JPEG names the HEICs of `unconverted_heic` take, in the form a plan's names have before
// its prefix and date sub-folders (see `build_rename_plan`'s `claimed_first`): a photo of the
// same second must not take the name that a run cut short gave the HEIC's JPEG. A name that
// does not have the form `options` would give is left out.
std::vector<std::string> unconverted_heic_claims(const std::filesystem::path& folder,
                                                 const ScanResult& scan, const PlanOptions& options,
                                                 const RenameStamp& stamp);

// The name `build_rename_plan` gave `planned` before adding its prefix and date sub-folder; none
// when `planned` does not have the form `options` gives.
std::optional<std::string> plan_base_name(std::string_view planned, const PlanOptions& options);

// Adds `unconverted_heic` to `plan` as conversions.
void add_unconverted_heic(const std::filesystem::path& folder, const ScanResult& scan,
                          const NameSet& already_converted, const RenameStamp& stamp,
                          RenamePlan& plan);

// The prefix as it is used: letters, digits, combining marks, space, '-' and '_' kept, then
// spaces trimmed; possibly empty.
std::string clean_prefix(std::string_view typed);

// The duplicate-name form: `name` split by `find_extension` into stem and extension becomes
// stem + "_dup" + n + "." + extension (stem + "_dup" + n without an extension).
std::string duplicate_name(std::string_view name, std::uint64_t n);

// The renames whose target (folder joined with the new name) exists, links not followed, and is
// not itself renamed away by the list: the target is an old name of the list, or the file
// system resolves it and an old name of the same `name_key` to one file (a case-insensitive
// volume). A target whose metadata cannot be read counts as free. In list order, each with
// "keepBoth".
std::vector<RenameDuplicate> find_collisions(const std::filesystem::path& folder,
                                             const std::vector<RenamePair>& renames);

void to_json(nlohmann::ordered_json& j, const PlanOptions& options);
void to_json(nlohmann::ordered_json& j, const RenamePlan& plan);
void to_json(nlohmann::ordered_json& j, Resolution resolution);
void to_json(nlohmann::ordered_json& j, const RenameDuplicate& duplicate);

}  // namespace qvx
