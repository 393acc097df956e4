// `qvx_device_thumbnail`: the picture the device keeps for one of its files, as a data URL, or
// null when it has none. Answers live in the shared thumbnail cache under "dev:<catalogue
// generation>:<item id>", so a file's thumbnail is read from the device once per catalogue
// read; a cached answer is given at any time, while a read from the device is refused with
// "busy" while the catalogue is being read or a download runs. Errors are never cached.
//
// A task command: its body runs on the worker pool. Locks are taken one at a time: the
// catalogue lock, the cache lock, the session slot lock for the one device request.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/shell/app.hpp"
#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"

namespace qvx::download {

// The cached or freshly read answer for the item: a data URL, or none; or the command's error.
std::expected<std::optional<std::string>, shell::CmdError> read_device_thumbnail(
    const shell::App& app, const std::string& id);

// {id} -> the data URL text, or null.
void qvx_device_thumbnail(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::download
