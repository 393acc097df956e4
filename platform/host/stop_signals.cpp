/*
 * Turns SIGTERM, SIGINT and SIGHUP into one ordinary callback on a watch thread. The signals are
 * blocked and read from a signalfd; one that lands in a thread with its own mask goes through a
 * handler and a pipe to the same watch. Call `hold_stop_signals` before starting other threads,
 * which inherit the mask, and before `StopSignalWatch::start`, whose thread reads the pipe's
 * descriptor without a lock.
 */
#include "platform/host/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "platform/fs.hpp"

namespace qvx::host {

namespace {

// The pipe from the handler below to the watch: made once, by the first `hold_stop_signals`,
// and kept for the process's life. The one process-wide value of this file: a signal handler
// has nothing else to reach.
int forward_read = -1;
std::atomic<int> forward_write{-1};

// Runs only in a thread that unblocked the stop signals on its own (one of the web engine's
// threads does): hands the number to the watch and does nothing else.
void forward_stop_signal(int signal) {
    // The handler can interrupt code between a failed call and its look at `errno`, so the value
    // is put back.
    const int saved = errno;
    const int fd = forward_write.load();
    if (fd >= 0) {
        // One byte is enough for these numbers: SIGTERM travels as 15.
        const unsigned char number = static_cast<unsigned char>(signal);
        (void)::write(fd, &number, 1);
    }
    errno = saved;
}

void set_stop_actions(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // Blocks all three while the handler runs, so that it isn't interrupted by another stop
    // signal.
    action.sa_mask = stop_signal_set();
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void close_all(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

}  // namespace

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void hold_stop_signals() {
    const sigset_t set = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (forward_write.load() < 0) {
        int fds[2];
        // Non-blocking at both ends: a full pipe can't stall the handler, and the watch's read
        // loop ends once the pipe is empty.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;  // only a thread with its own mask could still take one
        forward_read = fds[0];
        // Stored before the handler is installed, so the handler finds the pipe ready.
        forward_write.store(fds[1]);
    }
    set_stop_actions(&forward_stop_signal);
}

void release_stop_signals() {
    // Default actions come back before the unblocking, so a signal still pending then ends the
    // process instead of going into the pipe.
    set_stop_actions(SIG_DFL);
    const sigset_t set = stop_signal_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A spawned program would inherit the blocked mask and keep it across exec, deaf to SIGTERM.
// Existing flags are read first and kept; false means an attribute call failed.
bool unblock_in_spawned(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    short flags = 0;
    if (::posix_spawnattr_getflags(&attributes, &flags) != 0)
        return false;
    return ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
           ::posix_spawnattr_setflags(&attributes,
                                      static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK)) == 0;
}

std::expected<std::unique_ptr<StopSignalWatch>, std::string> StopSignalWatch::start(
    std::function<void(int)> on_stop) {
    const sigset_t set = stop_signal_set();
    const int signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal_fd < 0 || wake_fd < 0) {
        // Saved first, because `close` may overwrite `errno`.
        const int error = errno;
        close_all({signal_fd, wake_fd});
        return std::unexpected(fs::os_error_text(error));
    }
    std::unique_ptr<StopSignalWatch> watch(
        new StopSignalWatch(signal_fd, wake_fd, std::move(on_stop)));
    try {
        watch->thread_ = std::thread([raw = watch.get()] { raw->watch(); });
    } catch (const std::system_error& e) {
        return std::unexpected(fs::os_error_text(e.code().value()));
    }
    return watch;
}

StopSignalWatch::StopSignalWatch(int signal_fd, int wake_fd, std::function<void(int)> on_stop)
    : signal_fd_(signal_fd), wake_fd_(wake_fd), on_stop_(std::move(on_stop)) {}

// The eventfd stays readable until read, so a wake-up written before the thread reaches `poll`
// still counts. Don't destroy the watch from `on_stop`: that thread can't join itself.
StopSignalWatch::~StopSignalWatch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)::write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    close_all({signal_fd_, wake_fd_});
}

void StopSignalWatch::watch() {
    ::pthread_setname_np(::pthread_self(), "qvx-signals");
    bool stopping = false;
    const auto take = [&](int signal) {
        if (stopping)
            return;  // already ending in order
        // Set before the callback; later signals are still drained but dropped, so a second Ctrl+C
        // does nothing more.
        stopping = true;
        on_stop_(signal);
    };
    for (;;) {
        // `poll` skips a negative descriptor, so the watch also works without the pipe.
        pollfd fds[3] = {{signal_fd_, POLLIN, 0}, {forward_read, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents != 0)
            return;
        signalfd_siginfo info;
        while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            take(static_cast<int>(info.ssi_signo));
        unsigned char number = 0;
        while (forward_read >= 0 && ::read(forward_read, &number, 1) == 1)
            take(number);
    }
}

}  // namespace qvx::host
