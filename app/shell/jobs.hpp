// The job slot: the one place that admits a single long operation at a time (folder scan,
// rename apply, download, drive listing, drive copy), hands out job ids (1, 2, 3, ... per
// process, in claim order) and holds the running job's cancel flag. Starting commands claim
// it; the job frees it with `finish_job` (directly, and always through its `JobGuard`), so the
// slot is freed however the job ends, and before its done event goes out. All functions are safe
// from any thread; the slot's mutex is held only for a few steps and no other lock is taken while
// it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/shell/errors.hpp"

namespace qvx::shell {

// Shared between the slot and the job; set by the cancel command, read by the job.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The job kinds.
inline constexpr std::string_view kScanJob = "scan";
inline constexpr std::string_view kApplyJob = "apply";
inline constexpr std::string_view kDownloadJob = "download";
inline constexpr std::string_view kExternalScanJob = "external-scan";
inline constexpr std::string_view kExternalCopyJob = "external-copy";
// Not a job: the process ending in order holds the slot, so that nothing starts meanwhile.
inline constexpr std::string_view kQuitting = "quitting";

struct CurrentJob {
    std::string_view kind;  // one of the kinds above
    CancelFlag cancel;
    std::uint64_t id = 0;
};

struct JobSlot {
    std::atomic<std::uint64_t> next_id{0};  // the last id handed out
    mutable std::mutex mutex;
    std::optional<CurrentJob> current;  // under `mutex`
};

struct ClaimedJob {
    std::uint64_t id = 0;
    CancelFlag cancel;
};

// Records a new job of `kind` and gives its id and cancel flag; the job-busy error (and no id
// used) while a job is current.
std::expected<ClaimedJob, CmdError> claim_job(JobSlot& slot, std::string_view kind);

// The job-busy error while any job is current.
std::expected<void, CmdError> ensure_no_job(const JobSlot& slot);

// The kind of the current job, if any.
std::optional<std::string_view> current_job_kind(const JobSlot& slot);

// Frees the slot when it still holds the job `id`; otherwise nothing.
void finish_job(JobSlot& slot, std::uint64_t id);

// Sets the current job's cancel flag when `id` is absent or names it; otherwise nothing.
void cancel_job(JobSlot& slot, std::optional<std::uint64_t> id);

// Held by a running job for its whole run; its end (normal, early or by an exception) calls
// `finish_job` with the job's id. Move-only.
class JobGuard {
  public:
    JobGuard(JobSlot& slot, ClaimedJob job) : slot_(&slot), job_(std::move(job)) {}
    JobGuard(JobGuard&& other) noexcept : slot_(other.slot_), job_(std::move(other.job_)) {
        other.slot_ = nullptr;
    }
    JobGuard& operator=(JobGuard&&) = delete;
    JobGuard(const JobGuard&) = delete;
    ~JobGuard() {
        if (slot_)
            finish_job(*slot_, job_.id);
    }

    std::uint64_t id() const { return job_.id; }
    const CancelFlag& cancel() const { return job_.cancel; }

    // Frees the slot now. A job calls it right before it tells the page that it ended, so a
    // command the page sends on that news finds the slot free; the guard's end then changes
    // nothing.
    void free_slot() const {
        if (slot_)
            finish_job(*slot_, job_.id);
    }
    bool cancelled() const { return job_.cancel && job_.cancel->load(); }

  private:
    JobSlot* slot_;
    ClaimedJob job_;
};

// Runs `body` on a new detached thread with a stack of `stack_bytes`, handing it the guard.
// An exception that leaves the body is caught and logged; the guard frees the slot in every
// case. When the thread cannot be created the guard is released at once (the slot is freed)
// and the error names the system's reason.
std::expected<void, std::string> start_job_thread(JobGuard guard,
                                                  std::function<void(JobGuard&)> body,
                                                  std::size_t stack_bytes = 2 * 1024 * 1024);

}  // namespace qvx::shell
