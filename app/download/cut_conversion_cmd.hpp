// `qvx_download_cut_heic`: what start-up found of a download's HEIC conversion that a kill
// or the program's end cut short (conversion_note.hpp), told to the page once: an object
// {destination, stayHeic}, or null when there is nothing to tell. A short command.
#pragma once

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::download {

void qvx_download_cut_heic(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::download
