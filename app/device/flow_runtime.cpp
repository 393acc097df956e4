/*
 * Gives the device flow a steady clock whose waits can be cut short, and a starter that counts its
 * detached threads. A thread is counted before it is created and discounted after its body returns
 * or throws, under the same mutex, so a waiter can tell when the work is over. Shutdown stops the
 * clock first, which makes sleeping threads return, and then blocks until the count is zero.
 */
#include "app/device/flow_runtime.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "app/shell/diagnostic_log.hpp"

namespace qvx::shell {

namespace {

class SteadyFlowClock final : public FlowClock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    // The predicate form returns whether `stopped_` held at the end, so the negation gives true
    // only after a full wait; a clock already stopped gives false without sleeping.
    bool sleep_for(duration length) override {
        std::unique_lock lock(mutex_);
        return !woken_.wait_for(lock, length, [this] { return stopped_; });
    }

    WaitEnd wait_for(duration length, const std::function<bool()>& done) override {
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, length, [&] { return stopped_ || done(); });
        // `done` is asked again first, so a condition met at the same moment as the limit or a
        // stop still counts as done. It runs with `mutex_` held, so it must not call back into
        // this clock.
        if (done())
            return WaitEnd::done;
        return stopped_ ? WaitEnd::stopped : WaitEnd::limit;
    }

    void wake_waiters() override {
        // Taking the lock orders this after a waiter's look at its condition: no lost wake-up.
        { std::lock_guard lock(mutex_); }
        woken_.notify_all();
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        woken_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopped_ = false;
};

}  // namespace

std::shared_ptr<FlowClock> steady_flow_clock() {
    return std::make_shared<SteadyFlowClock>();
}

std::optional<std::int64_t> whole_seconds_between(FlowClock::time_point from,
                                                  FlowClock::time_point to) {
    if (to < from)
        return std::nullopt;
    // The cast drops the fraction: 11.9 s gives 11 and 12.1 s gives 12.
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

std::uint64_t whole_millis_between(FlowClock::time_point from, FlowClock::time_point to) {
    // Without this check a negative difference would wrap to a huge unsigned number.
    if (to < from)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

DeviceRuntime::DeviceRuntime(std::shared_ptr<FlowClock> clock) : clock_(std::move(clock)) {}

DeviceRuntime::~DeviceRuntime() {
    stop_and_wait();
}

std::expected<void, std::string> DeviceRuntime::start(std::string_view role,
                                                      std::function<void()> body) {
    std::string name(role);
    {
        std::lock_guard lock(live_->mutex);
        // Counted before the thread exists, so a `stop_and_wait` that follows at once cannot miss
        // it.
        ++live_->running;
        ++live_->by_role[name];
    }
    // The thread keeps its own share of the count, so the last decrement never touches a
    // runtime that has already ended.
    auto live = live_;
    try {
        std::thread([live, name, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                diagnostic_logger(kDeviceTarget)->error("thread do aparelho falhou: {}", e.what());
            } catch (...) {
                diagnostic_logger(kDeviceTarget)->error("thread do aparelho falhou");
            }
            std::lock_guard lock(live->mutex);
            --live->running;
            --live->by_role[name];
            live->ended.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread will run to undo the counts, so they are taken back here; otherwise
        // `stop_and_wait` would block for good.
        std::lock_guard lock(live_->mutex);
        --live_->running;
        --live_->by_role[name];
        live_->ended.notify_all();
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

void DeviceRuntime::stop_and_wait() {
    clock_->stop();
    std::unique_lock lock(live_->mutex);
    live_->ended.wait(lock, [this] { return live_->running == 0; });
}

bool DeviceRuntime::wait_until_done(std::string_view role, std::chrono::seconds limit) {
    std::unique_lock lock(live_->mutex);
    return live_->ended.wait_for(lock, limit, [&] {
        const auto found = live_->by_role.find(role);
        // A role never started has no entry, and a finished one stays in the map at zero; both
        // count as done.
        return found == live_->by_role.end() || found->second == 0;
    });
}

}  // namespace qvx::shell
