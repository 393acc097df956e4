// The layout of files copied from an external drive into a folder: where each listed file goes
// (flat, mirroring the drive's folders, or in date sub-folders), whether one path lies inside
// another (a destination inside the drive folder), and the filtering of a listing to the files
// outside a folder. Pure functions apart from the file-system lookups of `normalize_path`; safe
// from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qvx-core/date_time.hpp"
#include "qvx-core/organization.hpp"

namespace qvx {

// How copied files are laid out in the destination. JSON {"type": "flat" | "mirrorSource" |
// "byDate"}, and for "byDate" also "organization" (an `OrganizationMode` identifier).
struct ExternalCopyLayout {
    enum class Type : std::uint8_t { flat, mirror_source, by_date };
    Type type = Type::flat;
    OrganizationMode organization = OrganizationMode::none;  // read for by_date only

    bool operator==(const ExternalCopyLayout&) const = default;
};

// One file of a drive listing.
struct ExternalListingEntry {
    std::string path;                  // relative to the drive folder, '/'-separated
    std::optional<DateTime> captured;  // UTC capture date; absent when none was found

    bool operator==(const ExternalListingEntry&) const = default;
};

// The target of a listed file relative to the destination ('/'-separated): its name (flat), its
// own relative path (mirrorSource), or its name inside the date sub-folder of its local capture
// day (byDate; the name alone without a date or a sub-folder).
std::string external_target_path(const ExternalListingEntry& entry,
                                 const ExternalCopyLayout& layout);

// `path` with "." and ".." removed lexically, then resolved to its canonical form (links
// followed) as far as it exists, the rest appended as written. Never fails.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The position of `path` inside `base`, components joined with '/' ("" when both are the same
// place), or none when it is not inside. Both are normalised first; components compare after
// full Unicode lower-casing (case-insensitive on purpose), whole component by whole component.
std::optional<std::string> relative_path_within(const std::filesystem::path& path,
                                                const std::filesystem::path& base);

// A position in a listing.
struct ListingCursor {
    std::span<const ExternalListingEntry> entries;
    std::size_t position = 0;
};

// Advances `cursor` to the next entry whose lower-cased path does not begin with `prefix`
// (given lower-cased) and returns a copy of it; none at the end. The cursor stays after it.
std::optional<ExternalListingEntry> next_outside_prefix(ListingCursor& cursor,
                                                        std::string_view prefix);

// "folder/name", or the name alone when the folder is empty.
std::string relative_item_path(std::string_view folder, std::string_view name);

void to_json(nlohmann::ordered_json& j, const ExternalCopyLayout& layout);

}  // namespace qvx
