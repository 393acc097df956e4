/*
 * Runs posted closures on a fixed set of threads that share one queue under one mutex. post
 * appends a task and wakes one worker, which takes it from the front and runs it with the mutex
 * free, so tasks overlap and may post others. The destructor sets the stop flag, wakes all workers
 * and joins them.
 */
#include "app/shell/task_pool.hpp"

#include <exception>

#include "app/shell/diagnostic_log.hpp"

namespace qvx::shell {

TaskPool::TaskPool(std::size_t threads) {
    // hardware_concurrency may return 0 when the count is unknown; the minimum of 8 covers that
    // too.
    if (threads == 0)
        threads = std::max<std::size_t>(8, std::thread::hardware_concurrency());
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskPool::work() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping alone does not end a worker: it returns only once the queue is empty.
            if (queue_.empty())
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            diagnostic_logger(kActivityTarget)->warn("tarefa terminou com erro: {}", e.what());
        } catch (...) {
            diagnostic_logger(kActivityTarget)->warn("tarefa terminou com erro");
        }
    }
}

}  // namespace qvx::shell
