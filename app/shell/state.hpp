// `AppState`, the one shared object of the application: the two per-user folders, the device
// provider and every piece of state that commands, jobs and threads share, each part behind a
// lock of its own (no two parts share one). Built once at set-up by `load_app_state`, which
// cannot fail, and never moved or replaced afterwards. Immutable fields are read without a
// lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/activity.hpp"
#include "app/shell/device_watch.hpp"
#include "app/shell/guarded.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/pending_slots.hpp"
#include "app/shell/settings.hpp"
#include "platform/env.hpp"
#include "qvx-core/history.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

struct AppState {
    AppState(fs::Path config_dir, fs::Path log_dir, std::string_view provider_name,
             std::shared_ptr<device::DeviceProvider> provider, Settings settings,
             HistoryStore history, ActivityLog::Clock clock);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const fs::Path config_dir;  // holds settings.json and history.json
    const fs::Path log_dir;     // holds activity.log
    ActivityLog activity;
    const std::string_view provider_name;  // "wpd", "mock" or "none"
    Guarded<Settings> settings;
    Guarded<HistoryStore> history;
    JobSlot jobs;
    Guarded<ThumbCache> thumbnails;
    const std::shared_ptr<device::DeviceProvider> provider;  // absent without a provider
    Guarded<DeviceState> device;
    SessionSlot session;
    Guarded<CatalogState> catalog;
    Guarded<std::optional<RenameSession>> rename;
    Guarded<std::optional<ExternalSession>> external;
    Guarded<std::optional<DeviceWatch>> watch;
    // The apply records (folder and record text) whose cut-short run was told already: a record
    // that cannot be removed (a read-only folder) is told once, not at every opening.
    Guarded<std::set<std::string>> told_apply_records;
    // A download's HEIC conversion that a kill or the program's end cut short, found at
    // start-up and told to the page once: its destination and how many photos stay HEIC.
    struct CutConversion {
        std::string destination;
        std::uint64_t stay_heic = 0;
    };
    Guarded<std::optional<CutConversion>> cut_conversion;
    // Set once the process ends in order (a stop signal): work the user cannot cancel (an
    // apply, an undo, a finalise) stops between two files, as a cancelled job does.
    std::atomic<bool> stopping{false};

    // Serialise the writes of each file, so an older snapshot never lands after a newer one.
    // Taken before the snapshot is copied; never while holding the record's own lock.
    std::mutex settings_save_lock;
    std::mutex history_save_lock;
};

// Builds a device provider, or gives none when it cannot be built.
using ProviderFactory = std::function<std::shared_ptr<device::DeviceProvider>()>;
// Builds the mock provider from the mock variables of the environment.
using MockProviderFactory =
    std::function<std::shared_ptr<device::DeviceProvider>(const env::EnvLookup&)>;

// What `load_app_state` reads from the world besides the two folders.
struct StateSources {
    env::EnvLookup env = env::process_env();
    // The portable-devices provider; none when not given (set-up gives the product's own,
    // `default_portable_devices_factory`).
    ProviderFactory portable_devices;
    // The mock provider, used when QVX_MOCK_DEVICE is set and not empty.
    MockProviderFactory mock;
    ActivityLog::Clock clock = &std::chrono::system_clock::now;
};

// The mock provider over the device layer's own reading of the mock variables.
MockProviderFactory default_mock_provider_factory();

// The product's portable-devices provider: the provider over the libgphoto2 backend, or none
// when libgphoto2 cannot load a driver. For tests, the folder named by
// QVX_GPHOTO_DIRECTORY_DEVICE (when set and not empty) is listed as a camera of libgphoto2's
// directory driver beside the real ones.
ProviderFactory default_portable_devices_factory(env::EnvLookup env);

// Loads settings.json and history.json from `config_dir` (missing: defaults; damaged: set
// aside as "<name>.corrompido", defaults), chooses the provider (the mock when QVX_MOCK_DEVICE
// is set and not empty, else the portable-devices provider, else none) and fixes the activity
// log at `log_dir`/activity.log (nothing is created). Never fails.
std::shared_ptr<AppState> load_app_state(fs::Path config_dir, fs::Path log_dir,
                                         StateSources sources = {});

}  // namespace qvx::shell
