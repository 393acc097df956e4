// The folder scan and its review lists. `scan_folder` sorts every file of one folder (or of the
// sub-folders a list of relative paths names) into the lists the user reviews before a batch
// rename: files to rename with their new names, set-aside Live Photo companions, files without
// a date, files of unselected kinds, files marked as renamed before, and files already carrying
// their new name. It runs on the caller's thread (the scan job), takes no locks, keeps no state
// and calls the date service and the mark test only from that thread. The review operations are
// pure functions of a `ScanResult`; the caller guards the stored result with its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvx-core/date_service.hpp"
#include "qvx-core/dates.hpp"
#include "qvx-core/name_set.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/rename_pair.hpp"
#include "qvx-core/services.hpp"

namespace qvx {

// The outcome of a folder scan. Names are '/'-separated paths relative to the scanned folder.
// JSON keys in field order: "renames", "junk", "missing", "outOfScope", "alreadyRenamed",
// "alreadyInPattern", "collisions".
struct ScanResult {
    std::vector<RenamePair> renames;              // ordered by new name
    std::vector<std::string> junk;                // Live Photo and edit companions set aside
    std::vector<std::string> missing;             // in scope, but no date found
    std::vector<std::string> out_of_scope;        // kind not selected
    std::vector<std::string> already_renamed;     // carry the renamed mark (skip_stamped only)
    std::vector<std::string> already_in_pattern;  // already named as they would be
    std::uint64_t collisions = 0;                 // naming groups of two or more files

    bool operator==(const ScanResult&) const = default;
};

// The review lists as the interface names them; the wire strings are the review report's
// `counts` keys and the review commands' `category` argument.
enum class ReviewCategory : std::uint8_t {
    renames = 0,
    junk = 1,
    suffixed = 2,  // the renames whose new name carries a same-second number
    missing = 3,
    out_of_scope = 4,
    already_renamed = 5,
    already_in_pattern = 6,
};

inline constexpr ReviewCategory kAllReviewCategories[] = {
    ReviewCategory::renames,           ReviewCategory::junk,
    ReviewCategory::suffixed,          ReviewCategory::missing,
    ReviewCategory::out_of_scope,      ReviewCategory::already_renamed,
    ReviewCategory::already_in_pattern};

// "renames", "junk", "suffixed", "missing", "outOfScope", "alreadyRenamed", "alreadyInPattern".
std::string_view review_category_name(ReviewCategory category);
// The category of an exact wire string; none for any other text.
std::optional<ReviewCategory> parse_review_category(std::string_view text);

// The options of one scan.
struct ScanOptions {
    FixedOffset fixed_offset;  // for the name stamp; absent = the local time zone
    // Absent: every file is a candidate. Present: only these bare names or relative paths
    // (already checked as safe by the caller); present and empty: nothing is.
    std::optional<NameSet> only_files;
    bool skip_stamped = false;  // marked files go to already_renamed instead of being renamed
    KindSet kinds = 0;          // selected kinds; either media bit selects photos and videos
};

// Scans `folder` into review lists. Never fails: a folder that cannot be listed gives the empty
// result, an unreadable entry is skipped, a file without a date goes to `missing`. Sub-folders
// are never entered, except those that the relative paths of `only_files` name, and only when
// their resolved path stays inside the folder's (a link to a folder elsewhere gives nothing). Calls
// `dates.read_date_with_progress` at most once and `dates.file_modified_local` at most once per
// in-scope file, and `stamp.has_renamed_stamp` only when `skip_stamped` is set.
ScanResult scan_folder(const std::filesystem::path& folder, const ScanOptions& options,
                       DateService& dates, const RenameStamp& stamp);

// The names of one review category: the old names of the renames (all, or those whose new name
// is suffixed) in rename order, or a copy of the category's list.
std::vector<std::string> review_list(const ScanResult& scan, ReviewCategory category);

// True when the last component of `name` reads 8 digits, "_", 6 digits, "_", one or more
// digits, ".", and one or more bytes none of which is '.' (20240501_101500_2.jpg).
bool is_suffixed_stamp_name(std::string_view name);

// The length of every category's review list; holds all seven categories.
std::map<ReviewCategory, std::uint64_t> count_review_categories(const ScanResult& scan);

// The new name a review row shows: with conversion on, a HEIC old name not yet converted shows
// the new name's stem with ".jpg"; otherwise the new name itself.
std::string displayed_new_name(const RenamePair& pair, bool convert_heic,
                               const NameSet& already_converted);

// The files of `folder` that a full scan may date: valid UTF-8 names, not beginning with '.',
// not the log "_rename_log.csv" nor its temporary, whose metadata (links followed) says a regular
// file; sorted with `compare_names`. A folder that cannot be listed gives an empty list.
std::vector<std::string> list_folder_files(const std::filesystem::path& folder);

void to_json(nlohmann::ordered_json& j, const ScanResult& scan);
void to_json(nlohmann::ordered_json& j, ReviewCategory category);

}  // namespace qvx
