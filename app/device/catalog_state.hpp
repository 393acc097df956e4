// The catalogue of the open device in the shared state: `CatalogState` (the files the last
// read delivered, their index by id, the device history copy taken when the read started, the
// read's error, cancel flag, generation, folder count, camera-roll flag, stall flag and
// status), the stored file `CatalogEntry`, the history file key, the listable set of kinds,
// and the row `CatalogItem` the page receives, with the JSON writers of kinds, categories and
// statuses.
//
// Threads: `CatalogState` sits behind its own lock in `AppState` (the catalogue lock); the
// functions here are pure and work on values the caller holds or has locked.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

struct CatalogState {
    std::vector<CatalogEntry> items;                     // in delivery order
    std::unordered_map<std::string, std::size_t> index;  // id -> position (the later wins)
    std::optional<DeviceHistory> history;                // copy taken when the read started
    std::optional<CmdError> error;                       // kept by an interrupted read
    device::CancelFlag cancel = device::make_cancel_flag();
    std::uint64_t generation = 0;
    std::uint64_t folders = 0;
    bool only_camera_roll = false;
    bool stalled = false;
    CatalogStatus status = CatalogStatus::reading;
};

// Usable for the device flow unless it ended complete without items, or interrupted.
bool catalog_usable(CatalogStatus status, std::size_t item_count);

// Takes the entries whose ids are in `ids` off the catalogue (files the device no longer has),
// keeping the others in their order and their index right; the number taken off.
std::size_t remove_catalog_entries(CatalogState& catalog, const std::set<std::string>& ids);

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
