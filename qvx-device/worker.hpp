// Worker threads that own device objects. Callers never touch a device: they post a job (a
// boxed callable run at most once on the worker thread, owning everything it uses, its reply
// sender included) and wait for the reply with a time limit. Jobs of one worker run one at a
// time in posting order. A reply that does not come within the limit marks the worker stuck
// for good: every later post fails at once with `Timeout`, and closing the worker does not wait
// for its thread (which is detached and left to finish its hung call on its own, which is why a
// job must own what it touches). A worker given a `WorkMeter` counts the limit only while its
// thread does no work either: a device library may work for minutes on what a device sent
// (the names of a folder of tens of thousands of files) without a word to the caller, and that
// is this computer's time, not the device's silence.
//
// Threads: `ComWorker` may be used from any number of threads at once; `close` runs when its
// owner releases it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "qvx-device/channel.hpp"
#include "qvx-device/types.hpp"
#include "qvx-device/wait_clock.hpp"

namespace qvx::device {

// The reply limit of every device operation (per message for streams of messages).
inline constexpr std::chrono::nanoseconds kReplyLimit = std::chrono::seconds(120);
// How long closing a worker that reports its end waits for its thread before leaving it to
// end on its own (a device that stopped answering holds it in a call that never returns).
inline constexpr std::chrono::nanoseconds kCloseGrace = std::chrono::seconds(5);
// How often a caller waiting for a device looks at its cancel flag: nothing wakes a waiter
// when a flag is set, and a device that stopped answering sends nothing that would.
inline constexpr std::chrono::nanoseconds kCancelLook = std::chrono::milliseconds(100);

// Processor time a worker's thread uses between two looks that counts as work of its own. A
// thread waiting on a device that stopped answering uses microseconds; one working through a
// device's answers uses what the machine gives it, which beside a busy machine's loops is still
// a good share of a second between looks.
inline constexpr std::chrono::nanoseconds kWorkSign = std::chrono::milliseconds(10);
// How many times within the reply limit a waiter looks at its worker's work.
inline constexpr int kWorkLooks = 16;

using ThreadBody = std::move_only_function<void()>;

// How much work a thread has done so far (the processor time it used), or none when that cannot
// be told. Callable from any thread while the thread it measures has not been joined.
using WorkMeter = std::function<std::optional<std::chrono::nanoseconds>()>;

// The meter of a started thread: its processor-time clock. None where the system has none.
WorkMeter thread_cpu_meter(std::thread& thread);
using WorkMeterMaker = std::function<WorkMeter(std::thread& thread)>;

// Starts a thread named `name` running `body`, or gives the start error. The body is dropped
// unrun when the thread cannot start.
using ThreadStarter = std::function<std::expected<std::thread, std::error_code>(
    const std::string& name, ThreadBody body)>;

// The standard starter. Linux keeps 15 bytes of a thread name; longer names are cut for the
// operating system only.
std::expected<std::thread, std::error_code> start_named_thread(const std::string& name,
                                                               ThreadBody body);

template <typename Ctx>
using Job = std::move_only_function<void(Ctx&)>;

// Runs the jobs of `jobs` with `ctx` until the channel is closed and empty. A job that throws
// ends the loop (and so the thread): false. Jobs still queued when the last sender goes are
// run first.
template <typename Ctx>
bool run_job_loop(Receiver<Job<Ctx>>& jobs, Ctx& ctx) {
    while (true) {
        std::optional<Job<Ctx>> job = jobs.recv();
        if (!job)
            return true;
        try {
            (*job)(ctx);
        } catch (...) {
            return false;
        }
    }
}

// The caller-side handle of one worker thread.
template <typename Ctx>
class ComWorker {
  public:
    // Without `work`, the reply limit counts from the last message alone.
    ComWorker(Sender<Job<Ctx>> jobs, std::thread thread, std::shared_ptr<WaitClock> clock,
              std::chrono::nanoseconds reply_limit, WorkMeter work = {})
        : jobs_(std::move(jobs)),
          thread_(std::move(thread)),
          clock_(std::move(clock)),
          limit_(reply_limit),
          work_(std::move(work)) {}
    ComWorker(const ComWorker&) = delete;
    ComWorker& operator=(const ComWorker&) = delete;
    ~ComWorker() { close(); }

    // Hands `job` to the worker thread: `Timeout` without sending when the worker is stuck,
    // `Disconnected` when it is closed or its thread has ended (the job is then dropped unrun).
    DeviceResult<void> post(Job<Ctx> job) {
        if (stuck_.load())
            return device_error(DeviceErrorKind::Timeout);
        std::lock_guard lock(m_);
        if (!jobs_ || !jobs_->send(std::move(job)))
            return device_error(DeviceErrorKind::Disconnected);
        return {};
    }

    // The next message of `replies` within the reply limit (counted while the worker's thread
    // does no work either). No message in time: the worker is marked stuck and the result is
    // `Timeout`; the channel closed: `Disconnected`.
    template <typename T>
    DeviceResult<T> receive(Receiver<T>& replies) {
        return receive_unless_cancelled(replies, nullptr);
    }

    // The next message of `replies` within `limit`: `Timeout` when none came (the worker is
    // not marked stuck: the caller decides), `Disconnected` when the channel closed. A set
    // `cancel` flag (looked at every `kCancelLook` on the worker's clock) ends the wait with
    // `Cancelled`: the job is left to end on its own once the device call it is in returns,
    // and later jobs wait behind it.
    template <typename T>
    DeviceResult<T> receive_within(Receiver<T>& replies, std::chrono::nanoseconds limit,
                                   const std::atomic<bool>* cancel = nullptr) {
        const auto deadline = deadline_after(clock_->now(), limit);
        while (true) {
            if (cancel && cancel->load())
                return device_error(DeviceErrorKind::Cancelled);
            auto until = deadline_after(clock_->now(), kCancelLook);
            const bool last = !cancel || !until || (deadline && *until >= *deadline);
            if (last)
                until = deadline;
            std::optional<T> out;
            switch (replies.recv_until(*clock_, until, out)) {
                case RecvStatus::Value:
                    return std::move(*out);
                case RecvStatus::Closed:
                    return device_error(DeviceErrorKind::Disconnected);
                case RecvStatus::Timeout:
                    // A clock moved past the deadline in one step ends the wait at once.
                    if (!last && (!deadline || clock_->now() < *deadline))
                        continue;
                    return device_error(DeviceErrorKind::Timeout);
            }
        }
    }

    // The next message of `replies` before the reply limit has passed with neither a message
    // nor work of the worker's thread: `Timeout` when it passed (the worker is not marked
    // stuck: the caller decides), otherwise as `receive_within`. Work is looked at
    // `kWorkLooks` times a limit; a look that finds at least `kWorkSign` of it starts the
    // limit again from that look's beginning, so that silence is never waited for longer than
    // the limit (at most one look less: when the work went on to the look's end). `on_work`,
    // when given, hears of each such look, on the caller's thread.
    template <typename T>
    DeviceResult<T> receive_in_reply_limit(Receiver<T>& replies,
                                           const std::atomic<bool>* cancel = nullptr,
                                           const std::function<void()>& on_work = {}) {
        if (!work_)
            return receive_within(replies, limit_, cancel);
        using std::chrono::nanoseconds;
        const nanoseconds look = std::max(limit_ / kWorkLooks, nanoseconds(1));
        auto quiet_since = clock_->now();
        auto worked = work_();
        while (true) {
            const auto silent =
                std::chrono::duration_cast<nanoseconds>(clock_->now() - quiet_since);
            if (silent >= limit_)
                return device_error(DeviceErrorKind::Timeout);
            const auto look_began = clock_->now();
            auto out = receive_within(replies, std::min(look, limit_ - silent), cancel);
            if (out || out.error().kind != DeviceErrorKind::Timeout)
                return out;
            const auto now_worked = work_();
            if (now_worked && worked && *now_worked - *worked >= kWorkSign) {
                quiet_since = look_began;
                if (on_work)
                    on_work();
            }
            worked = now_worked;
        }
    }

    // As `receive`, except that a set `cancel` flag ends the wait with `Cancelled` (see
    // `receive_within`) without marking the worker stuck.
    template <typename T>
    DeviceResult<T> receive_unless_cancelled(Receiver<T>& replies, const std::atomic<bool>* cancel,
                                             const std::function<void()>& on_work = {}) {
        auto out = receive_in_reply_limit(replies, cancel, on_work);
        if (!out && out.error().kind == DeviceErrorKind::Timeout)
            mark_stuck();
        return out;
    }

    // Call and wait: runs `body(ctx)` (which returns a `DeviceResult<R>`) on the worker thread
    // and waits for its single answer within the reply limit.
    template <typename R, typename F>
    DeviceResult<R> call(F body) {
        return call_unless_cancelled<R>(std::move(body), nullptr);
    }

    // As `call`, except that a set `cancel` flag ends the wait with `Cancelled` (see
    // `receive_unless_cancelled`); the body still runs, or is running, and its answer is
    // dropped.
    template <typename R, typename F>
    DeviceResult<R> call_unless_cancelled(F body, const std::atomic<bool>* cancel) {
        auto [tx, rx] = make_channel<DeviceResult<R>>();
        auto posted = post(
            [tx = std::move(tx), body = std::move(body)](Ctx& ctx) mutable { tx.send(body(ctx)); });
        if (!posted)
            return std::unexpected(posted.error());
        auto reply = receive_unless_cancelled(rx, cancel);
        if (!reply)
            return std::unexpected(reply.error());
        return std::move(*reply);
    }

    // From now on `close` waits at most `grace` (on the worker's clock) for the thread: it
    // ends when `ended` closes, which the thread makes happen by dropping its sender last.
    void bound_close(Receiver<std::monostate> ended, std::chrono::nanoseconds grace) {
        std::lock_guard lock(m_);
        ended_ = std::move(ended);
        grace_ = grace;
    }

    bool stuck() const { return stuck_.load(); }
    void mark_stuck() { stuck_.exchange(true); }
    std::chrono::nanoseconds reply_limit() const { return limit_; }
    // The grace given by `bound_close` (none before it).
    std::chrono::nanoseconds close_grace() const {
        std::lock_guard lock(m_);
        return grace_;
    }
    // The clock the reply limit is measured on.
    const std::shared_ptr<WaitClock>& clock() const { return clock_; }

    // Closes the job channel (queued jobs still run) and waits for the thread to end, unless
    // the worker is stuck: then the thread is left to end on its own.
    void close() {
        std::thread thread;
        std::optional<Receiver<std::monostate>> ended;
        {
            std::lock_guard lock(m_);
            jobs_.reset();
            thread = std::move(thread_);
            ended = std::move(ended_);
            ended_.reset();
        }
        if (!thread.joinable())
            return;
        if (!stuck_.load() && thread.get_id() != std::this_thread::get_id() && ended) {
            std::optional<std::monostate> none;
            if (ended->recv_until(*clock_, deadline_after(clock_->now(), grace_), none) ==
                RecvStatus::Timeout)
                mark_stuck();
        }
        if (stuck_.load() || thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }

  private:
    mutable std::mutex m_;
    std::optional<Sender<Job<Ctx>>> jobs_;
    std::thread thread_;
    std::shared_ptr<WaitClock> clock_;
    std::chrono::nanoseconds limit_;
    WorkMeter work_;
    std::optional<Receiver<std::monostate>> ended_;
    std::chrono::nanoseconds grace_{};
    std::atomic<bool> stuck_{false};
};

}  // namespace qvx::device
