/*
 * Keeps the entries, id index, selection flags and row order of a catalogue consistent as files
 * are appended or removed, and turns its values into the JSON the page receives. The index holds
 * views into the ids of the stored entries, so any code that moves entries has to rebuild it. The
 * caller holds the catalogue lock throughout.
 */
#include "app/device/catalog_state.hpp"

#include <fmt/format.h>

#include "app/device/catalog_view.hpp"
#include "qvx-core/rfc3339.hpp"

namespace qvx::shell {

// A read under way or cancelled is usable even with no items; an interrupted one is not, however
// many it delivered.
bool catalog_usable(CatalogStatus status, std::size_t item_count) {
    if (status == CatalogStatus::interrupted)
        return false;
    return !(status == CatalogStatus::complete && item_count == 0);
}

// Closes the gaps in one pass: `kept` is the next free place and never runs ahead of `i`. With
// entries a to e and b and d removed, c moves to 1 and e to 2, each with its flag, and the last
// two places are cut off.
std::size_t remove_catalog_entries(CatalogState& catalog, const std::set<std::string>& ids) {
    CatalogItems& items = catalog.items;
    // The flags may be fewer than the entries; without this the loop would read past their end.
    catalog.selected.resize(items.size());
    // The index refers to the ids of the entries that move; it is made again below.
    catalog.index.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (ids.contains(items[i].item.id))
            continue;
        if (kept != i) {
            items[kept] = std::move(items[i]);
            catalog.selected[kept] = catalog.selected[i];
        }
        ++kept;
    }
    const std::size_t removed = items.size() - kept;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
    catalog.selected.resize(kept);
    // Runs after the erase, when the ids have reached their final places. Going upwards lets the
    // later of two equal ids win, as when appending.
    for (std::size_t i = 0; i < items.size(); ++i)
        catalog.index.insert_or_assign(std::string_view(items[i].item.id), i);
    if (removed > 0)
        catalog.order = RowOrder{};  // its positions no longer name the same entries
    return removed;
}

// Missing flags are filled with 0 first, so the new flag lands at the new entry's position. With
// three entries and no flags, it becomes the fourth flag, not the first.
void append_catalog_entry(CatalogState& catalog, CatalogEntry entry, bool selected) {
    catalog.selected.resize(catalog.items.size());
    catalog.items.push_back(std::move(entry));
    catalog.selected.push_back(selected ? 1 : 0);
    // The view is taken from the stored entry because the parameter has been moved from. Appending
    // to a deque leaves the other entries where they are, so earlier views stay valid.
    catalog.index.insert_or_assign(std::string_view(catalog.items.back().item.id),
                                   catalog.items.size() - 1);
}

bool is_selected(const CatalogState& catalog, std::size_t position) {
    return position < catalog.selected.size() && catalog.selected[position] != 0;
}

// The separators keep folder "a" with name "bc" apart from "ab" with "c". An unknown size differs
// from size 0, unlike in `history_file_key`, where both give "|0".
std::string selection_key(const device::DeviceItem& item) {
    std::string key = item.folder;
    key += '\0';
    key += item.name;
    key += '\0';
    if (item.size)
        key += fmt::to_string(*item.size);
    return key;
}

std::string history_file_key(std::string_view name, std::optional<std::uint64_t> size) {
    return fmt::format("{}|{}", name, size.value_or(0));
}

KindSet listable_set(bool show_other) {
    KindSet set = kind_bits::photo | kind_bits::video | kind_bits::audio | kind_bits::document;
    if (show_other)
        set |= kind_bits::other;
    return set;
}

host::Json write_file_kind(FileKind kind) {
    return std::string(kind_name(kind));
}

namespace {

std::string_view category_text(RenameCategory category) {
    switch (category) {
        case RenameCategory::media:
            return "media";
        case RenameCategory::audio:
            return "audio";
        case RenameCategory::document:
            return "document";
        // Leaves the switch for the shared return, which also covers a value outside the enum.
        case RenameCategory::other:
            break;
    }
    return "other";
}

}  // namespace

void write_category_field(host::Json& object, RenameCategory category) {
    object["category"] = std::string(category_text(category));
}

void write_catalog_status_field(host::Json& object, CatalogStatus status) {
    object["status"] = std::string(catalog::catalog_status_text(status));
}

void write_error_field(host::Json& object, const std::optional<CmdError>& error) {
    if (!error) {
        object["error"] = nullptr;
        return;
    }
    host::Json value = host::Json::object();
    value["code"] = std::string(error->code);
    value["message"] = error->message;
    object["error"] = std::move(value);
}

std::string rfc3339_whole_seconds(const DateTime& utc) {
    DateTime whole = utc;
    whole.nanos = 0;  // DateTime keeps seconds floored, so this drops toward earlier times
    return format_rfc3339_utc(whole);
}

// Unknown size and dates become null, so the page can tell an unknown size from an empty file.
// `deletable` follows the category, while `listable` follows the kind and the set passed in.
host::Json to_catalog_item(const CatalogEntry& entry, KindSet listable) {
    const device::DeviceItem& item = entry.item;
    auto time_json = [](const std::optional<DateTime>& t) {
        return t ? host::Json(rfc3339_whole_seconds(*t)) : host::Json(nullptr);
    };
    host::Json row = host::Json::object();
    row["id"] = item.id;
    row["name"] = item.name;
    row["folder"] = item.folder;
    row["size"] = item.size ? host::Json(*item.size) : host::Json(nullptr);
    row["modified"] = time_json(item.modified);
    row["created"] = time_json(item.created);
    row["kind"] = write_file_kind(entry.kind);
    write_category_field(row, entry.category);
    row["known"] = entry.known;
    row["deletable"] = entry.category != RenameCategory::other;
    row["listable"] = (listable & kind_bit(entry.kind)) != 0;
    return row;
}

void serialize_catalog_items(host::Json& object, std::vector<host::Json> rows) {
    host::Json items = host::Json::array();
    // Moves the whole vector into the array instead of copying row by row; `get_ref` needs the
    // value to be an array already, which the line before ensures.
    items.get_ref<host::Json::array_t&>() = std::move(rows);
    object["items"] = std::move(items);
}

}  // namespace qvx::shell
