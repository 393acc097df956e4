// The device history records: per device (by its history key), its last seen name, the time of
// its last download and the keys of the files already taken from it. The application shell
// loads and saves them (history.json); the engine orders them for display. Plain values; the
// shell guards the store with its history lock.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "qvx-core/date_time.hpp"

namespace qvx {

struct DeviceHistory {
    std::optional<std::string> name;
    std::optional<DateTime> last_download;  // UTC
    // One key per file taken: the file's name on the device, "|", and its size in bytes.
    // Ordered by bytes, no duplicates.
    std::set<std::string> files;

    bool operator==(const DeviceHistory&) const = default;
};

struct HistoryStore {
    // History key -> device, ordered by the key's bytes.
    std::map<std::string, DeviceHistory> devices;

    bool operator==(const HistoryStore&) const = default;
};

}  // namespace qvx
