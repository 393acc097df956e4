// `qvx_pick_folder`: the system's folder dialog, run from a worker thread that waits for the
// user while the loop shows the dialog. Answers the chosen folder's path as text (anything
// that is not valid UTF-8 becomes U+FFFD) or null when the user cancelled.
#pragma once

#include <optional>
#include <string>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

// The blocking part: a dialog with the given title (else the system's own), starting in
// `default_path` when that is an existing folder (links followed; anything else is quietly
// dropped). Call it from a worker thread, never from the loop's.
std::optional<std::string> pick_folder_dialog(const App& app, std::optional<std::string> title,
                                              std::optional<std::string> default_path);

void qvx_pick_folder(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
