// What the threads of the device flow run on: the clock their intervals are measured on (the
// 12-second search window, the 3-second re-probe, the one-second stall watch) and the starter
// of their short-lived threads. The product uses the steady clock and detached threads; tests
// use a clock whose time moves only when the test says so (app/device/testing).
//
// `DeviceRuntime` counts the threads it started. Ending it stops the clock (every sleeper wakes
// and gives up) and waits until each of those threads has ended, so nothing they touch is
// released under them. The product never ends it: the process exits around it. Safe from any
// thread; never end it on one of its own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qvx::shell {

// How a `FlowClock::wait_for` ended.
enum class WaitEnd { done, limit, stopped };

class FlowClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~FlowClock() = default;

    virtual time_point now() const = 0;

    // Waits `length`. False when the clock was stopped before or during the wait: the caller
    // gives up at once.
    virtual bool sleep_for(duration length) = 0;

    // Waits until `done()` holds or `length` has passed on the clock, whichever comes first.
    // `done` is looked at when the wait begins and after every `wake_waiters`; it must not
    // block. A stopped clock ends every wait at once.
    virtual WaitEnd wait_for(duration length, const std::function<bool()>& done) = 0;

    // Makes every `wait_for` look at its condition again; call it after making one true.
    virtual void wake_waiters() = 0;

    // Wakes every sleeper; every later sleep answers false at once.
    virtual void stop() = 0;
};

// A new steady clock whose sleeps really wait.
std::shared_ptr<FlowClock> steady_flow_clock();

// Whole seconds from `from` to `to`; absent when `to` lies before `from`.
std::optional<std::int64_t> whole_seconds_between(FlowClock::time_point from,
                                                  FlowClock::time_point to);

// Whole milliseconds from `from` to `to`, 0 when `to` lies before `from`.
std::uint64_t whole_millis_between(FlowClock::time_point from, FlowClock::time_point to);

class DeviceRuntime {
  public:
    explicit DeviceRuntime(std::shared_ptr<FlowClock> clock);
    ~DeviceRuntime();
    DeviceRuntime(const DeviceRuntime&) = delete;
    DeviceRuntime& operator=(const DeviceRuntime&) = delete;

    FlowClock& clock() const { return *clock_; }

    // Runs `body` on a new detached thread; `role` names what it does ("open", "close", ...).
    // An exception that leaves the body is caught and written to the diagnostic log. The error
    // names the system's reason when the thread cannot be created (the body is then dropped
    // unrun).
    std::expected<void, std::string> start(std::string_view role, std::function<void()> body);

    // Stops the clock and waits until every thread started here has ended.
    void stop_and_wait();

    // Waits until no thread of that role is running; false when that did not happen within
    // `limit` (tests use it to know that the flow's threads have done their work).
    bool wait_until_done(std::string_view role,
                         std::chrono::seconds limit = std::chrono::seconds(30));

  private:
    struct Live {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
        std::map<std::string, std::size_t, std::less<>> by_role;
    };

    std::shared_ptr<FlowClock> clock_;
    std::shared_ptr<Live> live_ = std::make_shared<Live>();
};

}  // namespace qvx::shell
