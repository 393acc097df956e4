// The folder scan as a background job. `qvx_folder_scan` updates the session's choices, clears
// its results, claims the job slot and starts the job thread; the job reports "looking",
// "dates", "livePhoto" and "names" with `qvx://scan-phase`, stores the scan in the session when
// the session still holds the scanned folder, frees the slot and ends with exactly one
// `qvx://scan-done`.
//
// `ScanDateContext` is the per-file date service the scan receives: it counts the files dated,
// emits the "dates" phase at most once per 150 ms (and always for the last file), and answers
// "no date" at once after a cancellation so that a cancelled scan ends quickly. It may be called
// from several threads of one scan.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app.hpp"
#include "app/shell/jobs.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/date_service.hpp"
#include "qvx-core/dates.hpp"

namespace qvx::folder_rename {

inline constexpr std::string_view kScanPhaseEvent = "qvx://scan-phase";
inline constexpr std::string_view kScanDoneEvent = "qvx://scan-done";

// The least time between two "dates" events of one scan.
inline constexpr std::chrono::nanoseconds kDatesEventInterval = std::chrono::milliseconds(150);

// Emits one `qvx://scan-phase` {jobId, phase, done, total}; the failure is the caller's to
// ignore.
host::Status emit_scan_phase(host::Host& host, std::uint64_t job_id, std::string_view phase,
                             std::uint64_t done, std::uint64_t total);

// The file's last-write time (links followed) as a UTC instant; none when its metadata
// cannot be read. No time zone is applied.
std::optional<DateTime> file_modified_local(const std::filesystem::path& path);

class ScanDateContext final : public DateService {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Sends one "dates" phase with (done, total).
    using EmitDates = std::function<void(std::uint64_t done, std::uint64_t total)>;

    // The throttle starts at the moment of construction.
    ScanDateContext(EmitDates emit, shell::CancelFlag cancel, std::uint64_t total,
                    bool use_modification_time, Clock clock = &std::chrono::steady_clock::now);

    std::optional<DateTime> read_date_with_progress(const std::filesystem::path& path) override;
    std::optional<DateTime> file_modified_local(const std::filesystem::path& path) override;

    std::uint64_t done() const { return done_.load(); }

  private:
    EmitDates emit_;
    shell::CancelFlag cancel_;
    std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
    Clock clock_;
    std::mutex throttle_;
    std::chrono::steady_clock::time_point last_;  // under `throttle_`
    FixedOffset fixed_offset_;                    // the scan job leaves it empty
    bool use_modification_time_;
};

// {kinds, prefix?, skipStamped?} -> {jobId}. Runs on the thread that delivers the request.
void qvx_folder_scan(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::folder_rename
