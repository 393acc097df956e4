// The view of a listing (a phone's catalogue or a drive's files) as the file browser shows it:
// counts per kind, the kinds preselected, the files a choice of kinds and folder leaves, the
// folder tree of the chosen kinds, what is not listed at all, and what the download history
// knows. `summarize_listing` computes the listing's part from plain entries; the caller fills
// in the rest (generation, status, history) and sends it with `respond_catalog_view`. Pure
// functions over data the caller owns or has locked; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/pending_slots.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/date_time.hpp"
#include "qvx-core/device_folders.hpp"
#include "qvx-core/names.hpp"

namespace qvx::catalog {

// One file as the summary sees it.
struct ListingEntry {
    std::optional<std::uint64_t> size;
    std::string extension;  // lower-cased; "" when the name has none
    std::string folder;     // '/'-separated, "" at the top
    bool known = false;     // downloaded before
    RenameCategory category = RenameCategory::other;
    FileKind kind = FileKind::other;
};

// Files per kind, indexed by `FileKind`. JSON keys photo, video, audio, document, other.
using KindCounts = std::array<std::uint64_t, 5>;

struct ListingSummary {
    // At most 5: the unlisted files' commonest extensions; "" stands for files without one,
    // which each reader words in its own language.
    std::vector<std::string> extensions;
    std::uint64_t unlisted_count = 0;
    std::vector<FileKind> default_kinds;  // canonical order
    std::vector<FolderTreeNode> tree;
    std::uint64_t listed_total = 0;
    KindCounts counts{};
    std::uint64_t in_kinds = 0;
    std::uint64_t visible_count = 0;
    std::uint64_t new_count = 0;
    std::uint64_t known_count = 0;

    bool operator==(const ListingSummary&) const = default;
};

// Summarises `entries`: a file is listed when its kind is in `allowed`; the chosen kinds are
// `kinds` when given (an empty list chooses nothing), else the default kinds; `folder` limits
// `visible_count` to the files in that folder or below it (bytes, case significant).
ListingSummary summarize_listing(const std::vector<ListingEntry>& entries,
                                 const std::optional<std::vector<FileKind>>& kinds,
                                 const std::optional<std::string>& folder, KindSet allowed);

// What the download history knows of the listing's device.
struct HistoryInfo {
    bool known = false;
    std::uint64_t file_count = 0;
    std::optional<DateTime> last_download;  // UTC
};

// The view as the page receives it.
struct CatalogView {
    std::uint64_t generation = 0;
    bool reading = false;
    bool stalled = false;
    shell::CatalogStatus status = shell::CatalogStatus::complete;
    std::uint64_t total = 0;
    ListingSummary summary;
    HistoryInfo history;
    bool auto_select_new = false;
    bool only_camera_roll = false;
};

// "reading", "complete", "cancelled", "interrupted".
std::string_view catalog_status_text(shell::CatalogStatus status);

// The JSON object: generation, reading, stalled, status, total, listedTotal, countsByKind,
// unlisted {count, extensions}, defaultKinds, inKinds, visibleCount, tree, history {known,
// fileCount, lastDownload}, newCount, knownCount, autoSelectNew, onlyCameraRoll.
host::Json serialize_catalog_view(const CatalogView& view);

// Answers the request with the view; a view that cannot be written as JSON (text that is not
// valid UTF-8) answers the writer's error text instead.
void respond_catalog_view(host::Reply& reply, const CatalogView& view);

}  // namespace qvx::catalog
