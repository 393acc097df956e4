// The progress of a download as the page receives it ("qvx://download-progress"): files and
// bytes done and in all, the file being copied, the speed and the time left. The emitter holds
// back an event that comes less than 200 ms after the last one sent, except the one that
// completes the job (every file processed). The speed is measured from the job's start. The HEIC
// conversion that may follow the transfer reports as its own step, photo by photo.
//
// Owned by the download thread; the clock is injected so that tests drive the throttle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host.hpp"

namespace qvx::download {

inline constexpr std::string_view kDownloadProgressEvent = "qvx://download-progress";
inline constexpr std::chrono::milliseconds kProgressInterval{200};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct DownloadProgress {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::optional<std::string> current;  // the device name of the file being copied
};

// The speed and time left of an event sent `elapsed` after the job start.
struct ProgressRates {
    std::optional<std::uint64_t> bytes_per_second;  // after 1 s, once bytes arrived
    std::optional<std::uint64_t> eta_seconds;       // with a speed above 0
};
ProgressRates progress_rates(const DownloadProgress& progress, std::chrono::nanoseconds elapsed);

// {jobId, filesDone, filesTotal, bytesDone, bytesTotal, current, bytesPerSecond, etaSeconds}.
host::Json download_progress_json(std::uint64_t job_id, const DownloadProgress& progress,
                                  const ProgressRates& rates);

class ProgressEmitter {
  public:
    // Reads the clock once: the job's start; the last event counts as one second before it, so
    // the first event always goes out.
    ProgressEmitter(host::Host& host, std::uint64_t job_id, SteadyClock clock);

    // Sends the event unless the throttle holds it back; true when it was sent. Send errors
    // are ignored.
    bool emit(const DownloadProgress& progress);

    // The HEIC conversion after the transfer, a step of its own: `done` of `total` photos
    // handled (converted or failed), `current` the one in hand. The event is the transfer's last
    // state (every file done) with "phase": "convert", "convertDone" and "convertTotal" after
    // the usual keys, no speed, and the time left at the conversion's own pace. Throttled like
    // the transfer's events; the one that ends the step (done == total) always goes out.
    bool emit_conversion(std::uint64_t done, std::uint64_t total,
                         const std::optional<std::string>& current);

  private:
    host::Host& host_;
    std::uint64_t job_id_;
    SteadyClock clock_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_;
    DownloadProgress last_progress_;  // the transfer's latest state, sent or held back
    std::optional<std::chrono::steady_clock::time_point> conversion_started_;
};

}  // namespace qvx::download
