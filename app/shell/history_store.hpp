// The live device history of the shared state: saving it to history.json, the known-devices
// rows the settings screen lists, and forgetting every device. Safe from any thread: the
// history lock is held only while the map is copied or changed, and saves are serialised by
// the state's history save lock (taken before the copy, so an older copy never lands last).
#pragma once

#include "qvx-core/device_folders.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/state.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

// Writes the whole current history to `config_dir`/history.json through history.json.tmp. A
// failure is written to the activity log as an ERRO line "não foi possível gravar o histórico
// de aparelhos: <error>" and also returned, for the callers that answer it.
std::expected<void, std::string> save_history(AppState& state);

// One row of the known-devices list.
using KnownDevice = qvx::KnownDevice;

// The rows of the devices with a name or at least one file: those with a last download first,
// the most recent first; then by name (absent as empty), then by key, in byte order.
std::vector<KnownDevice> known_device_rows(const HistoryStore& store);

// The rows as the reply: [{"key", "name", "fileCount", "lastDownload"}, ...].
host::Json known_devices_json(const std::vector<KnownDevice>& rows);

// Empties the history and saves it. When the save fails, the removed entries are put back (a
// download that recorded files meanwhile keeps them too) and the error is returned.
std::expected<void, std::string> forget_all_devices(AppState& state);

}  // namespace qvx::shell
