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
            readies_.push_back(&ready);
            deadlines_.push_back(deadline);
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
        const auto at = std::find(readies_.begin(), readies_.end(), &ready) - readies_.begin();
        waiters_.erase(waiters_.begin() + at);
        readies_.erase(readies_.begin() + at);
        deadlines_.erase(deadlines_.begin() + at);
        return result;
    }

    // Blocks until a wait is in progress that nothing but the time can end now (its condition
    // does not hold and its deadline is still ahead): after a device stopped answering, the
    // caller's last wait. A wait whose deadline the time has passed is about to end, so moving
    // the time on for the next limit waits for the wait that follows it.
    void wait_for_blocked_waiter() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] {
            for (std::size_t i = 0; i < waiters_.size(); ++i) {
                if (deadlines_[i] && now() >= *deadlines_[i])
                    continue;
                std::lock_guard point(waiters_[i]->m);
                if (!(*readies_[i])())
                    return true;
            }
            return false;
        });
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
    std::vector<const std::function<bool()>*> readies_;  // each waiter's condition, alongside
    std::vector<std::optional<time_point>> deadlines_;   // and its deadline
    std::size_t entered_ = 0;
};

}  // namespace qvx::device::testing
