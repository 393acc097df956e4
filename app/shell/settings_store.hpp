// The live settings of the shared state: reading them (always through a copy), saving them to
// settings.json and storing a new record. Safe from any thread: the settings lock is held only
// while the record is copied or replaced, and file writes are serialised by the state's
// settings save lock.
#pragma once

#include <expected>
#include <string>

#include "app/shell/state.hpp"

namespace qvx::shell {

// A copy of the current settings.
Settings settings_snapshot(AppState& state);

// Writes the current settings to `config_dir`/settings.json through settings.json.tmp. The
// error is the I/O error's text (or the writer's, for a path that is not valid UTF-8).
std::expected<void, std::string> save_settings(AppState& state);

// Writes `next` to the file and, only once it is there, makes it the live record; on failure
// the live record and the file keep their former content.
std::expected<void, std::string> store_settings(AppState& state, const Settings& next);

}  // namespace qvx::shell
