// The catalogue of the open device in the shared state: `CatalogState` (the files the last
// read delivered, their index by id, which of them the user selected, the device history copy
// taken when the read started, the read's error, cancel flag, generation, folder count,
// camera-roll flag, stall flag and status, and the order of the rows the page last asked
// for), the stored file `CatalogEntry`, the history file key, the listable set of kinds, and
// the row `CatalogItem` the page receives, with the JSON writers of kinds, categories and
// statuses. The page holds none of the catalogue: it asks for the rows in view, and the
// selection lives here, beside the entries it marks.
//
// Threads: `CatalogState` sits behind its own lock in `AppState` (the catalogue lock); the
// functions here are pure and work on values the caller holds or has locked.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/history.hpp"
#include "qvx-core/names.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

// Where a catalogue read stands; a catalogue never read counts as being read.
enum class CatalogStatus : std::uint8_t { reading, complete, cancelled, interrupted };

// One stored file: the item as the device listed it, with what was worked out on arrival.
struct CatalogEntry {
    device::DeviceItem item;
    bool known = false;  // its history file key is in the history copy
    RenameCategory category = RenameCategory::other;
    FileKind kind = FileKind::other;
};

// The entries of a catalogue, in delivery order. A deque: a phone's catalogue of a hundred
// thousand files grows without moving what it holds (a vector's growth holds the old and the
// new array at once, and up to twice the room needed), and entries stay where they are, so
// the index can refer to their ids instead of copying them. Entries are appended by the read
// and taken off only by `remove_catalog_entries`.
using CatalogItems = std::deque<CatalogEntry>;

// The keys an order of rows was made for.
enum class RowSort : std::uint8_t { date, name, size };

struct RowOrderKey {
    std::uint64_t generation = 0;
    KindSet kinds = 0;
    std::optional<std::string> folder;  // null: every folder
    KindSet listable = 0;
    RowSort sort = RowSort::date;
    bool descending = false;

    bool operator==(const RowOrderKey&) const = default;
};

// The visible rows of the last order asked for, as positions in `items`, so that asking again
// while the read appends only sorts what came since. Positions, not copies: the catalogue of a
// large phone would otherwise be held twice.
struct RowOrder {
    bool valid = false;
    RowOrderKey key;
    std::size_t seen = 0;  // entries of `items` already looked at
    std::vector<std::uint32_t> rows;
};

struct CatalogState {
    // Moved, never copied: a copy's index would refer to the ids of the original.
    CatalogState() = default;
    CatalogState(CatalogState&&) = default;
    CatalogState& operator=(CatalogState&&) = default;
    CatalogState(const CatalogState&) = delete;
    CatalogState& operator=(const CatalogState&) = delete;

    CatalogItems items;  // in delivery order
    // id -> position (the later wins); the keys are the ids of the entries in `items`.
    std::unordered_map<std::string_view, std::size_t> index;
    // Beside `items`, one flag per entry (1: selected). Code that appends entries without it
    // (tests that fill a catalogue by hand) leaves it short; a missing flag reads as not selected.
    std::vector<std::uint8_t> selected;
    // The kinds the user last filtered the list by (every kind until then): new files picked on
    // arrival are picked among these. Outlives the generation, as the user's choice does.
    KindSet list_kinds = kind_bits::all;
    // Selection keys (`selection_key`) to select again in the next read, and those this read
    // selects by; the latter go when the read ends.
    std::optional<std::unordered_set<std::string>> pending_keep;
    std::optional<std::unordered_set<std::string>> keep;
    RowOrder order;
    std::optional<DeviceHistory> history;  // copy taken when the read started
    std::optional<CmdError> error;         // kept by an interrupted read
    device::CancelFlag cancel = device::make_cancel_flag();
    std::uint64_t generation = 0;
    std::uint64_t folders = 0;
    bool only_camera_roll = false;
    bool stalled = false;
    CatalogStatus status = CatalogStatus::reading;
    // What the read that ended left out of the list: names that cannot be used, and objects
    // the device would not describe (told again with each closing event of this catalogue).
    std::uint64_t invalid_names = 0;
    std::uint64_t unreadable = 0;
};

// Usable for the device flow unless it ended complete without items, or interrupted.
bool catalog_usable(CatalogStatus status, std::size_t item_count);

// Takes the entries whose ids are in `ids` off the catalogue (files the device no longer has),
// keeping the others in their order and their index and selection right; the number taken off.
std::size_t remove_catalog_entries(CatalogState& catalog, const std::set<std::string>& ids);

// Appends an entry with its index and selection flag.
void append_catalog_entry(CatalogState& catalog, CatalogEntry entry, bool selected);

// Whether the entry at `position` is selected.
bool is_selected(const CatalogState& catalog, std::size_t position);

// The key under which a selection is carried to the next read: folder, name and size (empty
// when unknown) joined by U+0000.
std::string selection_key(const device::DeviceItem& item);

// The history file key of a device file: name + "|" + size in decimal (0 when unknown).
std::string history_file_key(std::string_view name, std::optional<std::uint64_t> size);

// Photo, video, audio and document always; other only when `show_other` is on.
KindSet listable_set(bool show_other);

// The "kind" value: "photo", "video", "audio", "document" or "other".
host::Json write_file_kind(FileKind kind);
// Sets "category" to "media", "audio", "document" or "other".
void write_category_field(host::Json& object, RenameCategory category);
// Sets "status" to the status text.
void write_catalog_status_field(host::Json& object, CatalogStatus status);
// Sets "error" to null or {"code", "message"}.
void write_error_field(host::Json& object, const std::optional<CmdError>& error);

// "2024-05-01T12:34:56Z": UTC, whole seconds (a fraction dropped toward earlier times).
std::string rfc3339_whole_seconds(const DateTime& utc);

// The row of an entry: {"id", "name", "folder", "size", "modified", "created", "kind",
// "category", "known", "deletable", "listable"}.
host::Json to_catalog_item(const CatalogEntry& entry, KindSet listable);

// Sets "items" to the rows of `entries`, moved in.
void serialize_catalog_items(host::Json& object, std::vector<host::Json> rows);

}  // namespace qvx::shell
