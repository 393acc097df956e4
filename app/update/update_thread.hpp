// The update thread: 20 seconds after start-up, and then every hour, it runs an unforced
// update check on the worker pool and waits for it to end (download included); the check's
// own gate turns that into one real check per process start and one per 24 hours after it.
// The thread is started once by set-up, detached, holds no lock and ends only with the process.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace qvx::shell {
class App;
}

namespace qvx::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kCheckPeriod{3600};

// The loop: sleep 20 s, then for ever run an unforced check on the pool, wait for it, sleep an
// hour. It returns only when the service's sleep says to stop (tests); without a service it
// returns at once, and so it does in a build with no public key.
void update_check_loop(const shell::App& app);

// The thread's body: the loop, with every failure caught (nothing leaves a thread body).
void run_update_thread(const shell::App& app);

// Starts the thread, detached; fails with the system's reason when it cannot be made.
std::expected<void, std::string> start_update_thread(const shell::App& app);

}  // namespace qvx::update
