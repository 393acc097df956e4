// The file form of the device history, `history.json`: {"devices": {key: {"name",
// "lastDownload", "files"}}}, written pretty with two-space indentation, devices and files in
// byte order. The reader takes unknown keys silently, lets a later repeated device win, and
// rejects a second "devices", a repeated key inside a device, a missing "files" and any value
// of the wrong type. Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <string>

#include "app/shell/json_tree.hpp"
#include "qvx-core/history.hpp"

namespace qvx::shell {

// The file's text (no final line feed). Text that is not valid UTF-8 is written with U+FFFD in
// its place, so one odd device name never keeps the whole history from being saved.
std::string history_file_text(const HistoryStore& store);

std::expected<HistoryStore, std::string> read_history(const JsonNode& node);

}  // namespace qvx::shell
