// `qvx_download_start`: turns a selection of catalogue files into a running download. It
// checks the request against the open device and its catalogue, creates the destination,
// finishes the replacements an interrupted download left there (replacements.hpp), plans every
// file's name in it with the user's answers to name clashes, claims the job slot, remembers the
// destination in the settings, writes the activity start line and starts the download thread
// (download_job.hpp); it answers {jobId} at once.
//
// A short command on the thread that delivers it. It takes the device state lock, the
// catalogue lock (while it lists the destination and plans), the job slot lock and the
// settings lock one after the other, never two at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/download/download_types.hpp"
#include "app/external/resolutions_arg.hpp"
#include "app/shell/app.hpp"
#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"

namespace qvx::download {

struct DownloadRequest {
    std::vector<std::string> ids;
    std::string destination;
    bool delete_after = false;
    bool convert_heic = false;
    bool delete_heic_original = false;
    std::optional<external::Resolutions> resolutions;
};

// The clocks, HEIC tools and catalogue re-read of the product.
JobServices default_job_services(const shell::App& app);

// "início: baixar do aparelho · origem: <device> (<maker>) · destino: ... · arquivos: n ·
// excluir do aparelho: sim|não · converter HEIC para JPG: ...".
std::string download_start_line(const device::DeviceInfo& device, const std::string& destination,
                                std::size_t files, bool delete_after, bool convert_heic,
                                bool delete_heic_original);

// Everything up to the start of the job; the new job id or the command's error. `services`
// replaces the product's clocks and tools (tests).
std::expected<std::uint64_t, shell::CmdError> start_download(
    const shell::App& app, DownloadRequest request,
    std::optional<JobServices> services = std::nullopt);

// {ids, destination, deleteAfter, convertHeic, deleteHeicOriginal, resolutions?} -> {jobId}.
void qvx_download_start(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::download
