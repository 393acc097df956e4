// The end that a stop signal asks for (a logout or shutdown sends SIGTERM, a terminal Ctrl+C
// or its closing): the orderly exit of `quit_app`, once the work on the user's files has
// reached a safe point. The running job is cancelled and stops between two files, each of them
// whole under a name (its done event goes out as after the user's Cancel); the state's
// `stopping` is set, so that an apply, an undo or a finalise (which the user cannot cancel) also
// stops between two files; the job slot is then kept, so that nothing new starts, and
// `quit_app` runs.
//
// The wait is bounded by `kStopWaitLimit`: a job still running then (a phone that no longer
// answers within a file) ends with the process, as on `quit_app`, where every file a job writes
// appears under its final name only when complete and a deletion's way back is a name on the
// disk. Call it on a thread of its own (the signal watcher's), never the loop's: the loop keeps
// serving the page, which hears of the cancelled job, while this waits.
#pragma once

#include <chrono>
#include <functional>

#include "app/shell/app.hpp"

namespace qvx::shell {

// Long enough for a cancelled copy to name and sync the files it has finished and to delete
// their sources on a slow card; well inside the time a session's end waits before it kills.
inline constexpr std::chrono::seconds kStopWaitLimit{10};

// What the wait reads and how it lets time pass (tests pass their own).
struct StopClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
StopClock steady_stop_clock();

// Stops the work in order, then `quit_app`. Returns once the exit has been asked for.
void quit_in_order(const App& app, const StopClock& clock = steady_stop_clock());

}  // namespace qvx::shell
