// A wait clock for tests: its time stands still until `advance` moves it, and a waiter whose
// deadline is passed wakes at once. `wait_for_waiters` lets a test block until a caller is
// really waiting, so that moving the time past a reply limit is deterministic. No sleeping.
#pragma once

#include <algorithm>
#include <atomic>
#include <vector>

#include "qvx-device/wait_clock.hpp"

namespace qvx::device::testing {

class ManualWaitClock final : public WaitClock {
  public:
    time_point now() const override { return time_point(duration(now_.load())); }

    bool wait_until(const std::shared_ptr<WaitPoint>& point, std::optional<time_point> deadline,
                    const std::function<bool()>& ready) override {
        {
            std::lock_guard lock(m_);
            waiters_.push_back(point);
            ++entered_;
            cv_.notify_all();
        }
        bool result;
        {
            std::unique_lock lock(point->m);
            point->cv.wait(lock, [&] { return ready() || (deadline && now() >= *deadline); });
            result = ready();
        }
        std::lock_guard lock(m_);
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), point));
        return result;
    }

    // Moves the time forward and wakes every waiter so it can look at its deadline.
    void advance(std::chrono::nanoseconds step) {
        std::vector<std::shared_ptr<WaitPoint>> points;
        {
            std::lock_guard lock(m_);
            now_ += std::chrono::duration_cast<duration>(step).count();
            points = waiters_;
        }
        for (const auto& p : points) {
            std::lock_guard lock(p->m);
            p->cv.notify_all();
        }
    }

    // Blocks until `count` waits have begun since the clock was made.
    void wait_for_waiters(std::size_t count) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return entered_ >= count; });
    }

    std::size_t waits_begun() const {
        std::lock_guard lock(m_);
        return entered_;
    }

  private:
    std::atomic<duration::rep> now_{0};
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<WaitPoint>> waiters_;
    std::size_t entered_ = 0;
};

}  // namespace qvx::device::testing
