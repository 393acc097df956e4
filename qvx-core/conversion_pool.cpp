#include "qvx-core/conversion_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qvx {

namespace {

struct Slot {
    std::size_t index = 0;
    ConversionJob job;
    bool has_job = false;
    std::optional<ConversionResult> result;  // set once done (at once when there is no job)
};

ConversionResult run_job(const ConversionJob& job) {
    try {
        return job.run();
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(std::strerror(ENOMEM)));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("conversão falhou"));
    }
}

// The worker threads of one call and what they share with the caller.
class Workers {
  public:
    explicit Workers(unsigned at_most) : at_most_(std::max(1u, at_most)) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            queue_.clear();
        }
        work_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Hands `slot` to a worker (one more thread when every thread is busy); without any thread,
    // runs it here.
    void dispatch(Slot& slot) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
            running_memory_ += slot.job.memory;
            if (idle_ == 0 && threads_.size() < at_most_) {
                try {
                    threads_.emplace_back([this] { serve(); });
                } catch (const std::system_error&) {
                    // The threads there are take it; with none, the caller converts below.
                }
            }
            if (!threads_.empty()) {
                queue_.push_back(&slot);
                work_.notify_one();
                return;
            }
        }
        ConversionResult result = run_job(slot.job);
        complete(slot, std::move(result));
    }

    std::mutex& mutex() { return mutex_; }
    unsigned running() const { return running_; }
    std::uint64_t running_memory() const { return running_memory_; }
    std::uint64_t completions() const { return completions_; }
    // Waits, `lock` held on mutex(), until a conversion completes after `seen` completions.
    void wait_for_completion(std::unique_lock<std::mutex>& lock, std::uint64_t seen) {
        done_.wait(lock, [&] { return completions_ != seen; });
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty())
                return;
            Slot* slot = queue_.front();
            queue_.pop_front();
            lock.unlock();
            ConversionResult result = run_job(slot->job);
            lock.lock();
            finish_locked(*slot, std::move(result));
        }
    }
    void complete(Slot& slot, ConversionResult result) {
        std::lock_guard lock(mutex_);
        finish_locked(slot, std::move(result));
    }
    void finish_locked(Slot& slot, ConversionResult result) {
        slot.result = std::move(result);
        --running_;
        running_memory_ -= slot.job.memory;
        ++completions_;
        done_.notify_all();
    }

    const unsigned at_most_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Slot*> queue_;
    std::vector<std::thread> threads_;
    unsigned idle_ = 0;
    unsigned running_ = 0;
    std::uint64_t running_memory_ = 0;
    std::uint64_t completions_ = 0;
    bool closing_ = false;
};

}  // namespace

bool memory_leaves_room(std::uint64_t running, std::uint64_t more, std::uint64_t available,
                        std::uint64_t at_start) {
    if (running == 0)
        return true;
    const std::uint64_t bound = std::min(at_start / 2, available / 2 + running / 2);
    return running <= bound && more <= bound - running;
}

std::size_t convert_in_order(std::size_t count, const ConversionLimits& limits,
                             const std::function<bool()>& stop, const ConversionStart& start,
                             const ConversionFinish& finish) {
    const unsigned at_once = std::max(1u, limits.at_once);
    // Photos started and not yet finished in order: enough to keep every worker busy while the
    // first of them waits to be finished, few enough that little is half done at any moment.
    // One at a time is one photo after another, each finished before the next starts.
    const std::size_t window_cap = at_once == 1 ? 1 : 2 * static_cast<std::size_t>(at_once);
    std::deque<std::unique_ptr<Slot>> window;
    Slot* waiting = nullptr;  // started, its conversion not yet handed to a worker
    std::size_t next = 0;
    bool stopped = false;
    Workers workers(at_once);
    const std::uint64_t memory_at_start = limits.available_memory ? limits.available_memory() : 0;

    for (;;) {
        // Finish what is done, in order.
        for (;;) {
            std::optional<ConversionResult> result;
            std::unique_ptr<Slot> head;
            {
                std::lock_guard lock(workers.mutex());
                if (window.empty() || !window.front()->result || window.front().get() == waiting)
                    break;
                head = std::move(window.front());
                window.pop_front();
            }
            finish(head->index, head->has_job
                                    ? std::optional<ConversionResult>(std::move(*head->result))
                                    : std::nullopt);
        }

        if (waiting == nullptr && !stopped && next < count && window.size() < window_cap) {
            if (stop && stop()) {
                stopped = true;
                continue;
            }
            auto slot = std::make_unique<Slot>();
            slot->index = next++;
            if (auto job = start(slot->index)) {
                slot->job = std::move(*job);
                slot->has_job = true;
                waiting = slot.get();
            } else {
                slot->result = ConversionResult{};
            }
            std::lock_guard lock(workers.mutex());
            window.push_back(std::move(slot));
            continue;
        }

        std::uint64_t seen = 0;
        if (waiting != nullptr) {
            std::uint64_t running_memory = 0;
            unsigned running = 0;
            {
                std::lock_guard lock(workers.mutex());
                running = workers.running();
                running_memory = workers.running_memory();
                seen = workers.completions();
            }
            bool room = running < at_once;
            if (room && running > 0 && limits.available_memory)
                room = memory_leaves_room(running_memory, waiting->job.memory,
                                          limits.available_memory(), memory_at_start);
            if (room) {
                Slot& slot = *waiting;
                waiting = nullptr;
                workers.dispatch(slot);
                continue;
            }
        } else {
            if (window.empty())
                break;  // every photo started is finished, and no more will start
            std::lock_guard lock(workers.mutex());
            seen = workers.completions();
            if (window.front()->result)
                continue;
        }
        std::unique_lock lock(workers.mutex());
        workers.wait_for_completion(lock, seen);
    }
    return next;
}

}  // namespace qvx
