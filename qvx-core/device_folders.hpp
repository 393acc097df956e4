// Two orderings for the interface: the folder tree of a listing (a phone's or a drive's files
// per folder) with sub-folders in natural order (99APPLE before 100APPLE), and the known-device
// list of the download history, most recent first. Pure functions over data the caller owns or
// has locked; safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvx-core/date_time.hpp"
#include "qvx-core/history.hpp"

namespace qvx {

// Per-folder counts of a listing: folder name (one component) -> counts and sub-folders.
struct FolderEntry;
using FolderMap = std::map<std::string, FolderEntry>;
struct FolderEntry {
    std::uint64_t file_count = 0;
    std::uint64_t bytes = 0;
    FolderMap children;

    bool operator==(const FolderEntry&) const = default;
};

// One node of a listing's folder tree. JSON keys "path", "name", "fileCount", "bytes",
// "children" (null when the folder has no sub-folders, never an empty array).
struct FolderTreeNode {
    std::string path;  // from the top of the tree, '/'-separated
    std::string name;
    std::uint64_t file_count = 0;
    std::uint64_t bytes = 0;
    std::optional<std::vector<FolderTreeNode>> children;  // absent rather than empty

    bool operator==(const FolderTreeNode&) const = default;
};

// The nodes of `map` in natural order of their names, each with its sub-tree; `parent` is the
// path of the map's folder ("" for the top).
std::vector<FolderTreeNode> build_folder_tree(const FolderMap& map, std::string_view parent = {});

// A maximal stretch of ASCII digits, or of text without ASCII digits.
struct NameRun {
    bool digits = false;
    std::string_view text;

    bool operator==(const NameRun&) const = default;
};

// The runs of `text` in order; an empty text gives none.
std::vector<NameRun> split_runs(std::string_view text);

// Natural order: text runs compare case-insensitively, digit runs as numbers, a digit run
// before a text run; ties go to the run count, then the bytes. Equal only for identical texts.
std::strong_ordering natural_order(std::string_view a, std::string_view b);

// One row of the known-devices list. JSON keys "key", "name", "fileCount", "lastDownload"
// (RFC 3339 UTC with "Z", or null).
struct KnownDevice {
    std::string key;
    std::optional<std::string> name;
    std::uint64_t file_count = 0;
    std::optional<DateTime> last_download;

    bool operator==(const KnownDevice&) const = default;
};

// The devices of the history that have a name or files: those with a last download first, the
// most recent first, then by name (absent = empty) and key in byte order.
std::vector<KnownDevice> list_known_devices(const HistoryStore& store);

void to_json(nlohmann::ordered_json& j, const FolderTreeNode& node);
void to_json(nlohmann::ordered_json& j, const KnownDevice& device);

}  // namespace qvx
