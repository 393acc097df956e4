// The signals that ask the program to end: SIGTERM (a logout, a shutdown, `kill`), SIGINT
// (Ctrl+C in a terminal) and SIGHUP (the terminal closed). Without a handler each one ends the
// process at once, in the middle of whatever a job does to the user's files; a handler that
// interrupts a thread makes its system calls fail with EINTR. So the program blocks them in
// every thread, from the first line of `main` on (threads inherit the mask), and one watcher
// thread takes them off a signalfd. A library thread that sets its own mask (one of the web
// engine's unblocks every signal, from the toolkit's start on) would still take a signal and end
// the process: a handler there only writes the signal's number to a pipe the watch reads.
//
// Programs the process starts get an empty mask back: GLib's spawning resets it (the opener,
// WebKit's own processes); a direct `posix_spawn` passes attributes set by `unblock_in_spawned`.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qvx::host {

// SIGTERM, SIGINT and SIGHUP.
sigset_t stop_signal_set();

// Blocks the stop signals in the calling thread and in every thread it starts afterwards, and
// sets the handler that passes one taken by a thread with its own mask on to the watch. Until a
// watch runs, the signals wait. Call it first in `main`, before any library starts a thread.
void hold_stop_signals();

// The default actions back, and the signals unblocked in the calling thread: a stop signal then
// ends the process at once (where nothing needs an orderly end, or nothing can watch for them).
void release_stop_signals();

// Sets `attributes` (already initialised) so that a program spawned with them starts with no
// signal blocked; false when the system refuses.
bool unblock_in_spawned(posix_spawnattr_t& attributes);

// Takes the stop signals off a signalfd (and off the handler's pipe) on a thread of its own
// ("qvx-signals"); at most one watch at a time. The first one calls `on_stop` with its number
// on that thread, which may block there for as long as an orderly end takes; every later one is
// taken and dropped, so a second Ctrl+C or a repeated SIGTERM never ends the process in the
// middle of a file. The signals must already be held (`hold_stop_signals`). Destroying the
// watch ends its thread (waiting for `on_stop` when it runs); the signals stay held.
class StopSignalWatch {
  public:
    // Fails with the system's reason when the signalfd or the thread cannot be made.
    static std::expected<std::unique_ptr<StopSignalWatch>, std::string> start(
        std::function<void(int signal)> on_stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  private:
    StopSignalWatch(int signal_fd, int wake_fd, std::function<void(int)> on_stop);
    void watch();

    int signal_fd_;
    int wake_fd_;
    std::function<void(int)> on_stop_;
    std::thread thread_;
};

}  // namespace qvx::host
