// The drive session: the files of the folder (usually a drive's root) that the last drive
// listing read, which the drive queries show, the copy check and the copy start select from,
// and the copy job prunes after deleting files from the source. It lives in the shared state
// behind its own lock (absent until the first listing starts); these are plain values, used
// under that lock or as copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host/command.hpp"
#include "qvx-core/date_time.hpp"
#include "qvx-core/names.hpp"

namespace qvx::external {

// One file of the drive session.
struct ExternalItem {
    std::string id;  // the path below the source, '/'-separated, as the folders list it
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified_ns;  // last write, nanoseconds since 1970 UTC
    std::optional<DateTime> captured;         // the wall-clock capture time; no time zone
    RenameCategory category = RenameCategory::other;
    FileKind kind = FileKind::other;

    bool operator==(const ExternalItem&) const = default;
};

struct ExternalSession {
    std::string source;  // the folder as the page named it
    std::vector<ExternalItem> items;
    std::unordered_map<std::string, std::size_t> index;  // id -> position in `items`
    bool reading = false;                                // a listing of `source` is running

    // Makes `index` map every item's id to its position again.
    void rebuild_index();
};

// The part of an id after its last '/' (all of it without one), and the part before ("").
std::string_view item_name(std::string_view id);
std::string_view item_folder(std::string_view id);

// "YYYY-MM-DDTHH:MM:SSZ" of the fields as they stand (fraction dropped).
std::string whole_seconds_text(const DateTime& fields);

// The item as the page receives it: id, name, folder, size, modified, captured, kind,
// category, listable (true unless the kind is other; for other, `show_other`).
host::Json external_item_json(const ExternalItem& item, bool show_other);

// True when the two folder texts name the same folder component by component (empty and "."
// components ignored), without touching the disk.
bool same_folder(std::string_view a, std::string_view b);

}  // namespace qvx::external
