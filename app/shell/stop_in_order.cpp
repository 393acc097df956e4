#include "app/shell/stop_in_order.hpp"

#include <thread>

#include "app/shell/diagnostic_log.hpp"
#include "app/shell/quit.hpp"

namespace qvx::shell {

namespace {

constexpr std::chrono::milliseconds kPollEvery{20};

// Asks `done` again until it holds or the deadline passes; whether it held.
bool wait_until(const StopClock& clock, std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& done) {
    for (;;) {
        if (done())
            return true;
        if (clock.now() >= deadline)
            return false;
        clock.sleep(kPollEvery);
    }
}

}  // namespace

StopClock steady_stop_clock() {
    return {&std::chrono::steady_clock::now,
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

void quit_in_order(const App& app, const StopClock& clock) {
    AppState& state = app.state();
    const auto deadline = clock.now() + kStopWaitLimit;
    state.stopping.store(true);
    // The slot becomes ours only once the job has ended; until then the cancel is repeated, as
    // a job may have been claimed between two looks.
    const bool job_ended = wait_until(clock, deadline, [&] {
        cancel_job(state.jobs, std::nullopt);
        return claim_job(state.jobs, kQuitting).has_value();
    });
    // An undo or a finalise holds the rename session from its first file to its last.
    const bool session_free =
        wait_until(clock, deadline, [&] { return state.rename.try_lock().has_value(); });
    if (!job_ended || !session_free)
        diagnostic_logger("quonderavelix_lib::shell")
            ->warn("o trabalho em curso não parou em {} s; o programa termina assim mesmo",
                   kStopWaitLimit.count());
    quit_app(app);
}

}  // namespace qvx::shell
