// For tests: a flow clock whose time stands still until `advance` moves it. A sleeper wakes
// once the time reaches its deadline; `wait_for_sleepers` blocks until threads are really
// asleep for a given length, so that moving the time past their deadline is deterministic.
// Nothing here sleeps for real (the waits for sleepers carry a generous safety limit against a
// hung test, not a timing device).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/device/flow_runtime.hpp"

namespace qvx::shell::testing_support {

class ManualFlowClock final : public FlowClock {
  public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool sleep_for(duration length) override {
        std::unique_lock lock(mutex_);
        if (stopped_)
            return false;
        auto me = std::make_shared<Sleeper>(Sleeper{now_ + length, length});
        sleepers_.push_back(me);
        ++asleep_[length];
        changed_.notify_all();
        changed_.wait(lock, [&] { return me->woken; });
        return !stopped_;
    }

    // Counts as a sleeper of `length` until `done()` holds, the time reaches the deadline or
    // the clock stops.
    WaitEnd wait_for(duration length, const std::function<bool()>& done) override {
        std::unique_lock lock(mutex_);
        if (done())
            return WaitEnd::done;
        if (stopped_)
            return WaitEnd::stopped;
        auto me = std::make_shared<Sleeper>(Sleeper{now_ + length, length});
        sleepers_.push_back(me);
        ++asleep_[length];
        changed_.notify_all();
        changed_.wait(lock, [&] { return me->woken || done(); });
        if (!me->woken) {
            std::erase(sleepers_, me);
            --asleep_[length];
        }
        if (done())
            return WaitEnd::done;
        return stopped_ ? WaitEnd::stopped : WaitEnd::limit;
    }

    void wake_waiters() override {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        wake(true);
    }

    // Moves the time forward; every sleeper whose deadline it reaches counts as awake at once.
    void advance(duration step) {
        std::lock_guard lock(mutex_);
        now_ += step;
        wake(false);
    }

    // Blocks until at least `count` threads are asleep for exactly `length`; false when that
    // did not happen within the safety limit.
    bool wait_for_sleepers(duration length, std::size_t count = 1,
                           std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return asleep_[length] >= count; });
    }

    std::size_t sleepers(duration length) const {
        std::lock_guard lock(mutex_);
        const auto found = asleep_.find(length);
        return found == asleep_.end() ? 0 : found->second;
    }

  private:
    struct Sleeper {
        time_point deadline;
        duration length;
        bool woken = false;
    };

    void wake(bool all) {
        std::erase_if(sleepers_, [&](const std::shared_ptr<Sleeper>& s) {
            if (!all && s->deadline > now_)
                return false;
            s->woken = true;
            --asleep_[s->length];
            return true;
        });
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Far from the epoch, so that instants before a start are representable.
    time_point now_ = time_point(std::chrono::hours(1000));
    std::map<duration, std::size_t> asleep_;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
    bool stopped_ = false;
};

}  // namespace qvx::shell::testing_support
