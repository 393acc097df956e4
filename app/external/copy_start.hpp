// `qvx_external_copy`: turns a selection of the drive session into a running copy job. It
// checks the request against the session (no listing yet, a destination inside the source, by
// its path or as the file system shows it, an unknown id), creates the destination folder, locks
// it against other copies into it, claims the job slot, writes the activity start line and
// starts the copy thread (copy_job.hpp), which plans every file's target with the user's answers
// to name clashes; it answers {jobId} at once. A short command: it runs on the thread that
// delivers it, holds the drive session's lock only while it reads the session, and never reads a
// file's bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/external/copy_job.hpp"
#include "app/external/destination_lock.hpp"
#include "app/external/resolutions_arg.hpp"
#include "app/shell/app.hpp"
#include "qvx-core/external.hpp"

namespace qvx::external {

struct CopyRequest {
    std::vector<std::string> ids;
    std::string destination;
    ExternalCopyLayout layout;
    bool delete_after = false;
    std::optional<Resolutions> resolutions;
    SteadyClock now = &std::chrono::steady_clock::now;  // the job's clock
    // For crash tests: called after each step of a deletion that changes the disk.
    std::function<void(std::string_view)> on_removal_step;
};

// The destination folder, open and locked against every other copy into it (another instance's
// included, under any spelling or mount of the folder: see destination_lock.hpp) without
// waiting; "busy" while one holds it. The lock lives as long as the handle returned. `job`
// numbers the job's locks (see `take_folder_lock`); `drive`, the drive's lock of `lock_drive`
// when there is one, stands for the folder's own where the destination is the drive's root.
std::expected<std::shared_ptr<const void>, shell::CmdError> lock_destination(
    const std::filesystem::path& destination, std::uint64_t job = new_lock_job(),
    const std::shared_ptr<const fs::OwnedFd>& drive = nullptr);

// On a file system that folds case, the root of the mount holding `destination`, open and
// locked alike ("busy" while another copy holds it); nothing (a null handle) elsewhere. A FUSE
// driver gives each spelling of one folder its own inode, so the folder's lock cannot hold off
// a copy into "dcim" while one writes into "DCIM"; the mount's root is one inode whatever the
// spelling.
std::expected<std::shared_ptr<const fs::OwnedFd>, shell::CmdError> lock_drive(
    const std::filesystem::path& destination);

// "flat" -> "tudo junto", "mirrorSource" -> "manter subpastas", "byDate" -> "por data (<mode>)".
std::string organization_activity_text(const ExternalCopyLayout& layout);

// Everything up to the start of the job; the new job id or the command's error.
std::expected<std::uint64_t, shell::CmdError> start_external_copy(const shell::App& app,
                                                                  CopyRequest request);

// {ids, destination, layout, deleteAfter, resolutions?} -> {jobId}.
void qvx_external_copy(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::external
