// `qvx_device_preview`: copies one file of the open device into the preview folder and opens
// the copy with the desktop's program for its type. The preview folder is private to the user
// ("Quonderavelix-preview" in the application's cache folder, mode 0700); its copies stay until
// the next start of the application, which removes the folder. A copy is named after the
// device session, a hash of the item id and the item's name, so the same file previewed again
// in one session replaces its earlier copy. A failed or short copy leaves no file behind.
//
// A task command: its body runs on the worker pool. It holds the catalogue lock only to look
// the item up, and the session slot lock for the whole transfer (which cannot be cancelled).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/shell/app.hpp"
#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"

namespace qvx::download {

// The 32-bit FNV-1a hash of the bytes.
std::uint32_t fnv1a32(std::string_view bytes);

// "<session>-<hash of the id in lower-case hex>-<name>".
std::string preview_file_name(std::uint64_t session, std::string_view id, std::string_view name);

// True for one plain name: none of "/", ":", "\" and no control character (U+0000-U+001F,
// U+007F-U+009F).
bool is_valid_preview_name(std::string_view name);

// Creates `folder` and the folder that holds it when missing, each private to the user (0700),
// and makes sure `folder` is a real folder of the user's (not a link) with no access for
// others.
std::expected<void, shell::CmdError> ensure_private_folder(const std::filesystem::path& folder);

// The copy of the item into the preview folder; its full path, or the command's error.
std::expected<std::filesystem::path, shell::CmdError> copy_preview_file(const shell::App& app,
                                                                        const std::string& id);

// {id} -> {path} once the copy was handed to the opener.
void qvx_device_preview(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::download
