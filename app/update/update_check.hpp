// The update check: asks the update server for a newer version, downloads and verifies its
// package and keeps it for installation at exit, reporting every step through
// `set_update_status`. At most one check runs at a time (`busy`); a check that is not forced
// runs only when none has been answered in this process or the last answer is at least 24
// hours old. A check that passes its gate always runs to its last status change and is never
// cancelled. Runs on the update thread or on a worker of the pool; blocks its thread while it
// waits for the network. Writes to the diagnostic log, never to the activity log.
#pragma once

#include <cstdint>

namespace qvx::shell {
class App;
}

namespace qvx::update {

// Seconds that must pass after an answered check before an unforced one runs.
inline constexpr std::uint64_t kCheckInterval = 86400;

// The check. Without a registered update service, or in a build with no public key, it does
// nothing.
void run_update_check(const shell::App& app, bool force);

}  // namespace qvx::update
