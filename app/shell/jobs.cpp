/*
 * Keeps at most one job in a slot and runs its body on a detached thread. A job is claimed with a
 * fresh id and a cancel flag, then handed with its guard to the thread, and the slot is free again
 * once the guard goes. The slot's mutex covers each look at the current job, but it is not held
 * while the body runs. Cancelling only sets the flag; the body has to look at it and stop by
 * itself.
 */
#include "app/shell/jobs.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "app/shell/diagnostic_log.hpp"
#include "platform/fs.hpp"

namespace qvx::shell {

std::expected<ClaimedJob, CmdError> claim_job(JobSlot& slot, std::string_view kind) {
    std::lock_guard lock(slot.mutex);
    if (slot.current)
        return std::unexpected(job_busy_error());
    // `fetch_add` returns the value before the increment, so adding 1 gives the counter's new
    // value: from 4 it becomes 5 and the job's id is 5.
    const std::uint64_t id = slot.next_id.fetch_add(1) + 1;
    // The slot and the claimer share this flag, so a cancel through the slot reaches the job, and
    // the flag stays valid for the job after the slot is emptied.
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    slot.current = CurrentJob{kind, cancel, id};
    return ClaimedJob{id, std::move(cancel)};
}

std::expected<void, CmdError> ensure_no_job(const JobSlot& slot) {
    std::lock_guard lock(slot.mutex);
    if (slot.current)
        return std::unexpected(job_busy_error());
    return {};
}

std::optional<std::string_view> current_job_kind(const JobSlot& slot) {
    std::lock_guard lock(slot.mutex);
    if (!slot.current)
        return std::nullopt;
    return slot.current->kind;
}

void finish_job(JobSlot& slot, std::uint64_t id) {
    std::lock_guard lock(slot.mutex);
    // The id check makes a late or repeated finish harmless: finishing job 7 while job 8 holds the
    // slot does nothing.
    if (slot.current && slot.current->id == id)
        slot.current.reset();
}

void cancel_job(JobSlot& slot, std::optional<std::uint64_t> id) {
    std::lock_guard lock(slot.mutex);
    if (slot.current && (!id || *id == slot.current->id))
        slot.current->cancel->store(true);
}

namespace {

// The body is declared first so that it is destroyed last: it may hold the only reference to
// the state that owns the slot, which the guard frees when it is destroyed.
struct ThreadStart {
    std::function<void(JobGuard&)> body;
    JobGuard guard;
};

void* run_job(void* raw) {
    // Takes ownership first, so the guard and the body are destroyed when this function returns,
    // whichever way the body ended.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // An exception that left the thread's function would end the whole process, so a failed body
    // is only logged.
    try {
        start->body(start->guard);
    } catch (const std::exception& e) {
        diagnostic_logger(kActivityTarget)
            ->warn("tarefa {} terminou com erro: {}", start->guard.id(), e.what());
    } catch (...) {
        diagnostic_logger(kActivityTarget)->warn("tarefa {} terminou com erro", start->guard.id());
    }
    return nullptr;
}

}  // namespace

std::expected<void, std::string> start_job_thread(JobGuard guard,
                                                  std::function<void(JobGuard&)> body,
                                                  std::size_t stack_bytes) {
    // Kept on the heap because the new thread may still need it after this function has returned.
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), std::move(guard)});
    pthread_attr_t attr;
    // These calls return the error number itself and do not set errno, so `rc` is what gets turned
    // into text.
    if (int rc = ::pthread_attr_init(&attr); rc != 0)
        return std::unexpected(fs::os_error_text(rc));
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, &run_job, start.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(fs::os_error_text(rc));  // `start` frees the slot here
    // The thread may have finished and freed the object by now; `release` only forgets the pointer
    // and does not touch what it points to.
    start.release();                                    // owned by the thread now
    return {};
}

}  // namespace qvx::shell
