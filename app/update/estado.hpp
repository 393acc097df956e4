// `Estado`, everything the update service knows, behind one mutex: whether a check is running,
// whether the user asked to restart to install, when the last check was answered, the package
// waiting for installation and the status the page shows. Nothing of it is written to disk:
// every process starts with no last check and no package. Hold `mutex` only to read or change
// fields, never across network work, a log line or an event.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "app/update/update_status.hpp"
#include "app/update/updater.hpp"

namespace qvx::update {

// A downloaded and verified package and the release record it came with.
struct PendingUpdate {
    Release release;
    std::vector<std::uint8_t> bytes;  // exactly as downloaded and verified
};

struct Estado {
    std::mutex mutex;
    bool busy = false;                        // a check is past its gate
    bool restart_requested = false;           // set once by the restart command, never cleared
    std::optional<std::uint64_t> last_check;  // seconds since 1970 of the last answer
    std::optional<PendingUpdate> pending;
    UpdateStatus status;
};

}  // namespace qvx::update
