/*
 * Waits sleep on the caller's own condition variable, and a limit becomes a deadline only when the
 * sum fits the clock's range; otherwise it becomes the untimed wait.
 */
#include "qvx-device/wait_clock.hpp"

namespace qvx::device {
namespace {

class SteadyWaitClock final : public WaitClock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    bool wait_until(const std::shared_ptr<WaitPoint>& point, std::optional<time_point> deadline,
                    const std::function<bool()>& ready) override {
        std::unique_lock lock(point->m);
        if (!deadline) {
            // The predicate form returns only once `ready()` holds, so true needs no further
            // check.
            point->cv.wait(lock, ready);
            return true;
        }
        return point->cv.wait_until(lock, *deadline, ready);
    }
};

}  // namespace

std::shared_ptr<WaitClock> steady_wait_clock() {
    static const auto clock = std::make_shared<SteadyWaitClock>();
    return clock;
}

std::optional<WaitClock::time_point> deadline_after(WaitClock::time_point now,
                                                    std::chrono::nanoseconds limit) {
    // Comparing against the remaining room avoids overflowing the sum: with 1 ns left, a 120 s
    // limit gives no deadline.
    const auto room = WaitClock::time_point::max() - now;
    const auto step = std::chrono::duration_cast<WaitClock::duration>(limit);
    if (limit.count() < 0 || step > room)
        return std::nullopt;
    return now + step;
}

}  // namespace qvx::device
