// The worker pool on which task commands and their blocking work run, so that the thread that
// delivers commands is free at once. Tasks run in the order posted, several at a time. A task
// must not let an exception escape (the pool catches and logs any that does, so a task never
// ends the process). Destroying the pool runs the tasks already posted, then joins its
// threads. Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvx::shell {

class TaskPool {
  public:
    // `threads` 0 means one per processor, at least eight: task bodies block (a folder dialog
    // waits for the user), and one blocked body must not hold up the thumbnails behind it.
    explicit TaskPool(std::size_t threads = 0);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qvx::shell
