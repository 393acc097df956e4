/*
 * Works out speed and time left, lays them out as JSON and sends them to the host. `emit` and
 * `emit_conversion` share `last_`, so an event of one step can hold back an early event of the
 * other. The conversion step builds its events on the state last passed to `emit`, so the
 * transfer's final state has to be passed there first.
 */
#include "app/download/download_progress.hpp"

#include <limits>

namespace qvx::download {

ProgressRates progress_rates(const DownloadProgress& progress, std::chrono::nanoseconds elapsed) {
    ProgressRates rates;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Outside this condition the speed stays unset, which the JSON shows as null, unlike a
    // measured speed of 0.
    if (seconds > 1.0 && progress.bytes_done != 0) {
        const double speed = static_cast<double>(progress.bytes_done) / seconds;
        // As a double this limit rounds up to 2^64, so the `>=` below catches every value whose
        // cast would overflow.
        constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
        if (speed <= 0.0)
            rates.bytes_per_second = 0;
        else if (speed >= kMax)
            rates.bytes_per_second = std::numeric_limits<std::uint64_t>::max();
        else
            rates.bytes_per_second = static_cast<std::uint64_t>(speed);
    }
    // A speed under 1 B/s was truncated to 0 and must not become a divisor.
    if (rates.bytes_per_second && *rates.bytes_per_second != 0) {
        // The subtraction is unsigned and would wrap if more bytes arrived than announced. With
        // 3000 of 9000 done at 1500 B/s, 6000 are left, giving 4 seconds.
        const std::uint64_t left = progress.bytes_total > progress.bytes_done
                                       ? progress.bytes_total - progress.bytes_done
                                       : 0;
        rates.eta_seconds = left / *rates.bytes_per_second;
    }
    return rates;
}

host::Json download_progress_json(std::uint64_t job_id, const DownloadProgress& progress,
                                  const ProgressRates& rates) {
    host::Json out = host::Json::object();
    out["jobId"] = job_id;
    out["filesDone"] = progress.files_done;
    out["filesTotal"] = progress.files_total;
    out["bytesDone"] = progress.bytes_done;
    out["bytesTotal"] = progress.bytes_total;
    out["current"] = progress.current ? host::Json(*progress.current) : host::Json(nullptr);
    out["bytesPerSecond"] =
        rates.bytes_per_second ? host::Json(*rates.bytes_per_second) : host::Json(nullptr);
    out["etaSeconds"] = rates.eta_seconds ? host::Json(*rates.eta_seconds) : host::Json(nullptr);
    return out;
}

ProgressEmitter::ProgressEmitter(host::Host& host, std::uint64_t job_id, SteadyClock clock)
    : host_(host), job_id_(job_id), clock_(std::move(clock)) {
    started_ = clock_();
    last_ = started_ - std::chrono::seconds(1);
}

bool ProgressEmitter::emit(const DownloadProgress& progress) {
    // Stored before the throttle, so that a held-back state still reaches the conversion events.
    last_progress_ = progress;
    const auto now = clock_();
    const bool completes = progress.files_done == progress.files_total;
    if (!completes && now - last_ < kProgressInterval)
        return false;
    last_ = now;
    (void)host_.emit(
        kDownloadProgressEvent,
        download_progress_json(job_id_, progress, progress_rates(progress, now - started_)));
    return true;
}

bool ProgressEmitter::emit_conversion(std::uint64_t done, std::uint64_t total,
                                      const std::optional<std::string>& current) {
    const auto now = clock_();
    // Set on the first call even if that event is held back, so the pace covers the whole step.
    if (!conversion_started_)
        conversion_started_ = now;
    if (done != total && now - last_ < kProgressInterval)
        return false;
    last_ = now;
    DownloadProgress progress = last_progress_;
    progress.current = current;
    // Bytes no longer move: the speed of the transfer would read as a stall, and its time
    // left as none.
    ProgressRates rates;
    // Guards the division by `done` and the unsigned `total - done`.
    if (done != 0 && done <= total) {
        // One of three photos done in 10 s gives 10 s * 2 / 1 = 20 s; fractions of a second are
        // dropped.
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
            (now - *conversion_started_) * (total - done) / done);
        rates.eta_seconds = static_cast<std::uint64_t>(spent.count());
    }
    host::Json event = download_progress_json(job_id_, progress, rates);
    event["phase"] = "convert";
    event["convertDone"] = done;
    event["convertTotal"] = total;
    (void)host_.emit(kDownloadProgressEvent, event);
    return true;
}

}  // namespace qvx::download
