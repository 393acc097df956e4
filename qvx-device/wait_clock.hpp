// The clock that reply limits are measured on. The device layer never sleeps: it waits for a
// message with a deadline, and this interface decides what "now" is and wakes the waiter at the
// deadline. The steady clock serves the product; tests use `ManualWaitClock`
// (qvx-device/testing/manual_wait_clock.hpp), whose time moves only when the test says so.
// Implementations are safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qvx::device {

// A mutex and condition variable a waiter sleeps on; channels derive their state from it.
struct WaitPoint {
    std::mutex m;
    std::condition_variable cv;
};

class WaitClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~WaitClock() = default;

    virtual time_point now() const = 0;

    // Blocks on `point` until `ready()` (evaluated with `point->m` held) is true or the clock
    // reaches `deadline` (no deadline: no limit). Returns the last value of `ready()`.
    virtual bool wait_until(const std::shared_ptr<WaitPoint>& point,
                            std::optional<time_point> deadline,
                            const std::function<bool()>& ready) = 0;
};

// The process's steady clock, shared.
std::shared_ptr<WaitClock> steady_wait_clock();

// `now + limit`, or no deadline when that instant cannot be represented.
std::optional<WaitClock::time_point> deadline_after(WaitClock::time_point now,
                                                    std::chrono::nanoseconds limit);

}  // namespace qvx::device
