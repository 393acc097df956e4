// The drive listing: `qvx_external_scan` reads a folder (a drive's root or any folder) into the
// drive session on a job thread of its own. The job walks the folder tree (depth first, each
// folder's entries in byte order of their names; hidden entries, links, special files and
// "_rename_log.csv" left out; at most 64 levels down), then reads each file's category, kind
// and capture date, reporting both phases with "qvx://external-progress" at most every
// 200 ms; it stores the result in the session, frees the job slot and sends
// "qvx://external-done" (which also says how many entries were left out because their names are
// not text, and how many files because they lie deeper than 64 levels). The command runs on the
// thread that delivers it; the job takes the drive session's lock only to store its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/external/external_session.hpp"
#include "app/shell/app.hpp"
#include "app/shell/jobs.hpp"
#include "platform/host/command.hpp"

namespace qvx::external {

inline constexpr std::string_view kExternalProgressEvent = "qvx://external-progress";
inline constexpr std::string_view kExternalDoneEvent = "qvx://external-done";

// Gives the photos set aside in a folder their names back; how many came back.
using SetAsideRestore = std::function<std::size_t(const std::filesystem::path&)>;

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using CaptureReader = std::function<std::optional<DateTime>(const std::filesystem::path&)>;

// What one listing job works with besides the shared state.
struct ListingJob {
    std::string source;
    std::optional<std::string> destination;  // its files are left out when inside the source
    SteadyClock now = &std::chrono::steady_clock::now;
    CaptureReader read_captured;  // `read_drive_capture_date` when empty
};

// One file found by the walk, before its content is read.
struct WalkEntry {
    std::string id;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
};

// What the walk left out, so that the user hears of it.
struct WalkCounts {
    std::uint64_t invalid_names = 0;  // files and folders whose names are not valid UTF-8
    std::uint64_t too_deep = 0;       // files in folders more than 64 levels down
};

// Walks `root` (see above) into `out`; `on_file` runs after each file is appended. Stops
// descending once `cancel` is set. Files and folders whose names are not valid UTF-8 are left
// out (a name that is not text can be neither shown nor sent back as an id), and so are the
// files more than 64 levels down; both are counted into `counts` when given. With `restore`,
// the photos a kill left set aside in a folder walked get their names back first and are listed
// under them.
void walk_external_folder(const std::filesystem::path& root, const shell::CancelFlag& cancel,
                          std::vector<WalkEntry>& out, const std::function<void()>& on_file,
                          WalkCounts* counts = nullptr, const SetAsideRestore& restore = {});

// The job body: walk, dates, store, done event. The guard frees the slot when it is dropped
// by the caller.
void run_external_listing(shell::AppState& state, host::Host& host, const shell::JobGuard& job,
                          const ListingJob& input);

// {source: text, destination?: text} -> {jobId}; "notFound" for a source that is not a
// folder, "busy" while another job runs.
void qvx_external_scan(const shell::App& app, host::CommandRequest request);

// Starts a listing job as the command does (for tests that inject the clock or the reader).
std::expected<std::uint64_t, shell::CmdError> start_external_scan(const shell::App& app,
                                                                  ListingJob input);

}  // namespace qvx::external
