// The stop signals, in a child process of their own (their mask is the whole process's): each
// of SIGTERM, SIGHUP and SIGINT reaches the watch once, on its thread, and a second signal while
// the first is handled neither ends the process nor calls again; one that a thread with its own
// mask takes, even before the watch starts, reaches it all the same; a program spawned with the
// unblocking attributes can be ended by SIGTERM again.
#include "platform/host/stop_signals.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "platform/testing/child_run.hpp"

extern char** environ;

namespace qvx::host {
namespace {

bool pending(int signal) {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, signal) == 1;
}

// Starts a watch that writes each number it is called with to `out` and fulfils `called`.
std::unique_ptr<StopSignalWatch> writing_watch(int out, std::promise<void>& called) {
    auto watch = StopSignalWatch::start([out, &called](int signal) {
        const std::string text = std::to_string(signal) + ";";
        (void)::write(out, text.data(), text.size());
        called.set_value();
    });
    if (!watch)
        ::_exit(2);
    return std::move(*watch);
}

// In the child: the signal `first` then a SIGTERM.
void two_signals(int out, int first) {
    hold_stop_signals();
    std::promise<void> called;
    auto watch = writing_watch(out, called);
    ::kill(::getpid(), first);
    called.get_future().wait();
    ::kill(::getpid(), SIGTERM);
    while (pending(SIGTERM)) {  // until the watch has taken it
    }
    watch.reset();
}

TEST(StopSignals, EachStopSignalReachesTheWatchOnceAndASecondIsDropped) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        const auto run =
            qvx::testing_support::run_in_child([&](int out) { two_signals(out, signal); });
        ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << signal;
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        EXPECT_EQ(run.text, std::to_string(signal) + ";");
    }
}

// As the web engine's threads do from the toolkit's start on, before any watch runs.
TEST(StopSignals, SignalTakenEarlyByAThreadWithItsOwnMaskReachesTheWatch) {
    const auto run = qvx::testing_support::run_in_child([](int out) {
        hold_stop_signals();
        std::promise<void> unblocked;
        std::promise<void> release;
        std::thread own_mask([&, released = release.get_future()] {
            const sigset_t set = stop_signal_set();
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            unblocked.set_value();
            released.wait();
        });
        unblocked.get_future().wait();
        ::pthread_kill(own_mask.native_handle(), SIGTERM);
        std::promise<void> called;
        auto watch = writing_watch(out, called);
        called.get_future().wait();
        release.set_value();
        own_mask.join();
        watch.reset();
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(run.text, std::to_string(SIGTERM) + ";");
}

TEST(StopSignals, SpawnedProgramStartsWithNothingBlocked) {
    const auto run = qvx::testing_support::run_in_child([](int out) {
        hold_stop_signals();
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (!unblock_in_spawned(attributes))
            ::_exit(2);
        // A shell that ends itself with SIGTERM: it exits 3 only where the signal is blocked.
        char sh[] = "/bin/sh", c[] = "-c", script[] = "kill -TERM $$; exit 3";
        char* argv[] = {sh, c, script, nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ) != 0)
            ::_exit(2);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string text =
            WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit";
        (void)::write(out, text.data(), text.size());
    });
    EXPECT_EQ(run.text, "signal " + std::to_string(SIGTERM));
}

}  // namespace
}  // namespace qvx::host
