// `qvx_forget_device` {key}: removes one device's entry from the device history (its files
// then count as new the next time it is read), saves the history and answers with the known
// devices as they stand afterwards, as `qvx_known_devices` does. An unknown key is no error
// (the file is written all the same). When the history cannot be saved, the entry is put back
// in memory and the answer is "io", so memory, file and screen agree. A short command.
#pragma once

#include <expected>
#include <string>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

// Removes `key` (exact bytes) and saves; on a failed save the entry is restored and the
// save's error returned.
std::expected<void, std::string> forget_device(AppState& state, const std::string& key);

void qvx_forget_device(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
