#include "platform/host/stop_signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/fs.hpp"

namespace qvx::host {

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void block_stop_signals() {
    const sigset_t set = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_stop_signals() {
    const sigset_t set = stop_signal_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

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
    if (signal_fd < 0)
        return std::unexpected(fs::os_error_text(errno));
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        const int error = errno;
        ::close(signal_fd);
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

StopSignalWatch::~StopSignalWatch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)::write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    ::close(signal_fd_);
    ::close(wake_fd_);
}

void StopSignalWatch::watch() {
    ::pthread_setname_np(::pthread_self(), "qvx-signals");
    bool stopping = false;
    for (;;) {
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        signalfd_siginfo info;
        while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (stopping)
                continue;  // already ending in order
            stopping = true;
            on_stop_(static_cast<int>(info.ssi_signo));
        }
    }
}

}  // namespace qvx::host
