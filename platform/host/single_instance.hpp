// One running instance per user: the first launch holds an exclusive `flock` on a lock file and
// listens on a Unix socket beside it; a later launch finds the lock taken, connects, hands over
// its arguments and working directory, waits for the running instance to acknowledge, and
// ends. The folder holding both must be private to the user (mode 0700: $XDG_RUNTIME_DIR, or
// the per-user cache folder). No D-Bus is involved. The guard's listener runs on a thread of
// its own; everything else is called from one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace qvx::host {

// Held by the running instance for as long as it runs. Its destructor stops the listener,
// removes the socket and releases the lock.
class InstanceGuard {
  public:
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Starts answering later launches: for each one, `on_launch` runs on the listener thread
    // (it must not block for long; a host posts to its loop) and the launch is then told to
    // end. Launches that connected before this call wait in the socket's queue. Call once.
    void listen(std::function<void()> on_launch);

    // Internal: built by claim_single_instance.
    InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path);

  private:
    void serve();

    int lock_fd_;
    int listen_fd_;
    int wake_fds_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    std::function<void()> on_launch_;
    std::thread listener_;
};

// Another instance was running and took over this launch.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// Becomes the running instance (lock file "<name>.lock" and socket "<name>.sock" in `dir`,
// which is created with mode 0700 when missing), or hands `args` and `cwd` to the instance that
// holds the lock. The hand-over tries for up to `limit` (the running instance may be between
// taking the lock and listening). Fails with a text when the folder, the lock or the socket
// cannot be used, or when the running instance does not answer within `limit`.
std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& dir, const std::string& name,
    const std::vector<std::string>& args, const std::string& cwd,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qvx::host
