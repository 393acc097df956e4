// First-in-first-out channels between threads: any number of senders, one receiver. Unbounded
// channels never block a sender; a bounded one makes its sender wait while it is full. The
// channel closes when the last sender is gone (the receiver then drains what is queued and
// sees the end), and a send fails once the receiver is gone (the value is dropped on the spot,
// and whatever it owns with it). Sender copies and the receiver may live on different threads.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "qvx-device/wait_clock.hpp"

namespace qvx::device {

template <typename T>
struct ChannelState : WaitPoint {
    std::deque<T> queue;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::condition_variable space;  // a bounded sender waits on it while the queue is full
};

template <typename T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
    Sender(const Sender& other) : s_(other.s_) {
        if (s_) {
            std::lock_guard lock(s_->m);
            ++s_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(s_, other.s_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues `value`; false when the receiver is gone (the value is then dropped).
    bool send(T value) {
        if (!s_)
            return false;
        bool was_empty;
        {
            std::unique_lock lock(s_->m);
            if (s_->capacity > 0)
                s_->space.wait(
                    lock, [&] { return !s_->receiver_alive || s_->queue.size() < s_->capacity; });
            if (!s_->receiver_alive)
                return false;
            was_empty = s_->queue.empty();
            s_->queue.push_back(std::move(value));
        }
        // The receiver only ever waits on an empty queue, so only the first value needs to
        // wake it; waking it after the lock is released spares it blocking on the lock again.
        if (was_empty)
            s_->cv.notify_all();
        return true;
    }

    // Gives up this sender (closing the channel when it was the last one).
    void reset() {
        if (!s_)
            return;
        {
            std::lock_guard lock(s_->m);
            if (--s_->senders == 0)
                s_->cv.notify_all();
        }
        s_.reset();
    }

  private:
    std::shared_ptr<ChannelState<T>> s_;
};

enum class RecvStatus { Value, Timeout, Closed };

template <typename T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            s_ = std::move(other.s_);
            ready_ = std::move(other.ready_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The next value, waiting without limit; absent once the channel is closed and empty.
    std::optional<T> recv() {
        if (auto v = take_ready())
            return v;
        std::unique_lock lock(s_->m);
        s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop_locked();
    }

    // The next value into `out`, waiting on `clock` until `deadline` (none: no limit).
    RecvStatus recv_until(WaitClock& clock, std::optional<WaitClock::time_point> deadline,
                          std::optional<T>& out) {
        if ((out = take_ready()))
            return RecvStatus::Value;
        clock.wait_until(s_, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
        std::unique_lock lock(s_->m);
        if (!s_->queue.empty()) {
            out = pop_locked();
            return RecvStatus::Value;
        }
        return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
    }

    // Closes the receiving end: later sends fail, and what is queued is dropped.
    void release() {
        if (!s_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(s_->m);
            s_->receiver_alive = false;
            dropped.swap(s_->queue);
            s_->space.notify_all();
        }
        s_.reset();
        ready_.clear();
        // `dropped` is destroyed here, outside the lock: its values may own other channels.
    }

  private:
    // Takes the front value. An unbounded channel hands over everything queued at once (one
    // lock for a whole run of values); a bounded one gives one value at a time, so that its
    // bound also limits what the receiver holds.
    std::optional<T> pop_locked() {
        if (s_->queue.empty())
            return std::nullopt;
        std::optional<T> v(std::move(s_->queue.front()));
        s_->queue.pop_front();
        if (s_->capacity > 0)
            s_->space.notify_all();
        else
            ready_.swap(s_->queue);
        return v;
    }

    std::optional<T> take_ready() {
        if (ready_.empty())
            return std::nullopt;
        std::optional<T> v(std::move(ready_.front()));
        ready_.pop_front();
        return v;
    }

    std::shared_ptr<ChannelState<T>> s_;
    std::deque<T> ready_;  // values taken over from an unbounded queue, not yet returned
};

// A new channel; `capacity` 0 makes it unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
    auto s = std::make_shared<ChannelState<T>>();
    s->capacity = capacity;
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qvx::device
