// Helpers for tests that run the portable-device provider over the simulated backend: a
// provider on a manual clock, and a device fixture built from '/'-separated file paths.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/portable_devices/simulated.hpp"
#include "qvx-device/testing/manual_wait_clock.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"

namespace qvx::device::testing {

inline const std::string kSimAndroidId =
    "\\\\?\\usb#vid_04e8&pid_6860#R58M123ABC#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

// Adds files (path -> data) under `storage_id`, creating folders on the way; object ids are
// "o:" + path for files and "d:" + path for folders.
inline void add_tree(pd::sim::DeviceFixture& fx, const std::string& storage_id,
                     const std::map<std::string, std::string>& files) {
    std::map<std::string, bool> made;
    for (const auto& [path, data] : files) {
        std::string parent = storage_id;
        std::size_t start = 0;
        while (true) {
            const auto slash = path.find('/', start);
            if (slash == std::string::npos)
                break;
            const std::string folder = path.substr(0, slash);
            const std::string id = storage_id + "/d:" + folder;
            if (!made[id]) {
                fx.folder(parent, id, folder.substr(start));
                made[id] = true;
            }
            parent = id;
            start = slash + 1;
        }
        fx.file(parent, storage_id + "/o:" + path, path.substr(start), data);
    }
}

struct SimProvider {
    std::shared_ptr<pd::sim::SimulatedBackend> backend =
        std::make_shared<pd::sim::SimulatedBackend>();
    std::shared_ptr<ManualWaitClock> clock = std::make_shared<ManualWaitClock>();
    std::shared_ptr<WpdProvider> provider;

    // Starts the provider (call after adding the devices that must be there from the start).
    void start() {
        WpdOptions o;
        o.backend = backend;
        o.clock = clock;
        o.usb_instance_ids = [] { return std::vector<std::string>{}; };
        o.local_to_utc = [](std::int64_t wall) { return std::optional(wall); };
        provider = *start_wpd_provider(std::move(o));
    }
    ~SimProvider() { backend->release_hangs(); }
};

}  // namespace qvx::device::testing
