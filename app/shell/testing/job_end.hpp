// For tests: the end of the jobs a test started, before the test's shell goes. A job runs on a
// thread of its own that uses the host and the state until it has sent its closing event; a test
// that gave up waiting for that event (it failed) must not tear them down under it.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "app/shell/jobs.hpp"
#include "app/shell/state.hpp"
#include "platform/host/headless.hpp"

namespace qvx::shell::testing_support {

// The closing event of each kind of job: exactly one per job that started.
inline constexpr std::array<std::string_view, 5> kJobClosingEvents = {
    "qvx://scan-done", "qvx://apply-done", "qvx://download-done", "qvx://external-done",
    "qvx://external-copy-done"};

// The number of closing events `host` has sent.
inline std::size_t jobs_ended(const host::HeadlessHost& host) {
    std::size_t n = 0;
    for (const std::string_view event : kJobClosingEvents)
        n += host.events(event).size();
    return n;
}

// How long a job that freed the slot is given to send its closing event.
inline constexpr std::chrono::seconds kLastEventWait{10};

// Stops the running job of `state`, if any, and waits up to `limit` until it has freed the slot
// and then sent its closing event (the last thing it does with the host); false when it has not.
// A slot a test claimed by hand is the test's to free.
inline bool stop_jobs_and_wait(host::HeadlessHost& host, AppState& state,
                               std::chrono::seconds limit) {
    if (!current_job_kind(state.jobs))
        return true;
    const std::size_t ended_before = jobs_ended(host);
    cancel_job(state.jobs, std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (current_job_kind(state.jobs)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Most jobs free the slot right before their closing event; one that sent it first has
    // nothing more to send.
    const auto sent_by = std::min(deadline, std::chrono::steady_clock::now() + kLastEventWait);
    while (jobs_ended(host) <= ended_before && std::chrono::steady_clock::now() < sent_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

// How long a fixture's end waits for a job it stopped.
inline constexpr std::chrono::seconds kJobEndWait{300};

// For a fixture's end: stops and waits for the jobs of `state` (see `stop_jobs_and_wait`). A job
// that would not end even then ends the test program, saying so, with status 1: tearing the shell
// down under its thread would crash it instead.
inline void stop_jobs_before_teardown(host::HeadlessHost& host, AppState& state) {
    if (stop_jobs_and_wait(host, state, kJobEndWait))
        return;
    std::fprintf(stderr,
                 "a job did not end within %lld s of being stopped; the test program ends here\n",
                 static_cast<long long>(kJobEndWait.count()));
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace qvx::shell::testing_support
