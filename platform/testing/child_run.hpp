// Runs part of a test in a forked child, for crash tests that kill the child (SIGKILL) at a
// chosen step and then look at what it left on disk. `run_in_child` hands the child a pipe whose
// writing end it may use to tell the parent something (a scratch folder's path, the steps it
// took); the parent reads everything the child wrote until it ended, then reaps it. A body that
// returns makes the child exit 0. One test thread; the child must not return into the test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

namespace qvx::testing_support {

struct ChildRun {
    int status = -1;   // as waitpid gives it; -1 when the child could not be started
    std::string text;  // what the child wrote to its pipe
    bool killed() const {
        return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

inline ChildRun run_in_child(const std::function<void(int out)>& body) {
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        run.text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (::waitpid(pid, &run.status, 0) != pid)
        run.status = -1;
    return run;
}

}  // namespace qvx::testing_support
