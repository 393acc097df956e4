// A view of a listing for one choice of kinds and one folder: counts per kind, the preselected
// kinds, how many files the choice leaves, the folder tree of the chosen kinds, the unlisted
// files and their commonest extensions, what the device history knows and how many files are
// new. `summarize_listing` works on any listing (the device catalogue, a drive); `catalog_view`
// applies it to the device catalogue. `serialize_catalog_view` writes the view the page
// receives, with the field writers it shares with other records.
//
// Threads: `summarize_listing` is pure. `catalog_view` runs with the catalogue lock held by its
// caller and takes the settings lock inside it (catalogue, then settings).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device/catalog_state.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/date_time.hpp"
#include "qvx-core/device_folders.hpp"
#include "qvx-core/names.hpp"

namespace qvx::shell {

struct AppState;

// One file as the summary sees it.
struct ListingEntry {
    std::optional<std::uint64_t> size;
    std::string extension;  // lower case; may be empty
    std::string folder;     // '/'-separated; "" at the top
    bool known = false;
    RenameCategory category = RenameCategory::other;
    FileKind kind = FileKind::other;
};

// Files per kind, indexed by `FileKind`.
using KindCounts = std::array<std::uint64_t, 5>;

// The extension key of an unlisted file without an extension.
inline constexpr std::string_view kNoExtensionKey = "(sem extensão)";

struct ListingSummary {
    std::vector<std::string> extensions;  // at most 5, commonest unlisted first
    std::uint64_t unlisted_count = 0;
    std::vector<FileKind> default_kinds;
    std::vector<FolderTreeNode> tree;
    std::uint64_t listed_total = 0;
    KindCounts counts{};
    std::uint64_t in_kinds = 0;
    std::uint64_t visible_count = 0;
    std::uint64_t new_count = 0;
    std::uint64_t known_count = 0;
};

// What a view says about the device history.
struct HistorySummary {
    bool known = false;
    std::uint64_t file_count = 0;
    std::optional<DateTime> last_download;
};

struct CatalogView {
    std::uint64_t generation = 0;
    bool reading = false;
    bool stalled = false;
    CatalogStatus status = CatalogStatus::reading;
    std::uint64_t total = 0;
    ListingSummary summary;
    HistorySummary history;
    bool auto_select_new = false;
    bool only_camera_roll = false;
};

// The summary of `entries` (in their order) for the kinds filter (absent: the default kinds;
// empty: nothing chosen), the folder filter (absent: every folder) and the allowed kinds.
ListingSummary summarize_listing(const std::vector<ListingEntry>& entries,
                                 const std::optional<std::vector<FileKind>>& kinds,
                                 const std::optional<std::string>& folder, KindSet allowed);

// The keys of the first (at most) five extensions by count, highest first, ties by bytes.
std::vector<std::string> commonest_extensions(const std::vector<std::string>& keys);

// The text after the last '.' of `name`, fully lower-cased, when that dot is neither the first
// nor the last character; otherwise empty.
std::string extension_after_last_dot(std::string_view name);

// The view of the device catalogue; the caller holds the catalogue lock.
CatalogView catalog_view(AppState& state, const CatalogState& catalog,
                         const std::optional<std::vector<FileKind>>& kinds,
                         const std::optional<std::string>& folder);

// Field writers shared with the other views.
void write_counts_by_kind_field(host::Json& object, const KindCounts& counts);
void write_unlisted_field(host::Json& object, std::uint64_t count,
                          const std::vector<std::string>& extensions);
void write_kind_list_field(host::Json& object, std::string_view key,
                           const std::vector<FileKind>& kinds);
host::Json serialize_folder_tree(const std::vector<FolderTreeNode>& tree);
void write_tree_field(host::Json& object, const std::vector<FolderTreeNode>& tree);
void write_history_field(host::Json& object, const HistorySummary& history);

// {"generation", "reading", "stalled", "status", "total", "listedTotal", "countsByKind",
// "unlisted", "defaultKinds", "inKinds", "visibleCount", "tree", "history", "newCount",
// "knownCount", "autoSelectNew", "onlyCameraRoll"}.
host::Json serialize_catalog_view(const CatalogView& view);

}  // namespace qvx::shell
