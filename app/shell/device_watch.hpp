// The handle of the device watcher thread, kept in the `watch` slot of the shared state, and
// the stop signal between the two. Ending a `DeviceWatch` (destroying it) sends one stop
// message and waits for the thread to end; the watcher waits on the signal between its rounds,
// so the wait lasts at most the rest of one round. Quitting abandons the watch instead: the
// stop is sent and the thread left to end by itself, since a round can be a device listing
// that takes up to the device layer's time limit, and the process ends anyway. Safe from any
// thread; never destroy a watch on the watcher thread itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qvx::shell {

// A one-way stop message. The watcher waits on it; the owner of the watch sends it.
class StopSignal {
  public:
    void send() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // Waits until the stop message or until `interval` has passed; true when stopped.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> interval) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, interval, [this] { return stopped_; });
    }
    // Waits for the stop message.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopped_; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

class DeviceWatch {
  public:
    DeviceWatch(std::shared_ptr<StopSignal> stop, std::thread thread)
        : stop_(std::move(stop)), thread_(std::move(thread)) {}
    DeviceWatch(DeviceWatch&&) noexcept = default;
    DeviceWatch& operator=(DeviceWatch&& other) noexcept {
        if (this != &other) {
            end();
            stop_ = std::move(other.stop_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~DeviceWatch() { end(); }

    // Sends the stop message and lets the thread end on its own, without waiting for it. The
    // watcher acts on no change once stopped.
    void abandon() {
        send_stop();
        if (thread_.joinable())
            thread_.detach();
    }

  private:
    void send_stop() {
        if (stop_) {
            stop_->send();
            stop_.reset();
        }
    }
    void end() {
        send_stop();
        if (thread_.joinable())
            thread_.join();
    }

    std::shared_ptr<StopSignal> stop_;
    std::thread thread_;
};

}  // namespace qvx::shell
