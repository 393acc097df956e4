// The update service as the process registers it before set-up: `Estado`, the settings an
// updater is built from (the updater section of the built-in configuration, the running
// version and the program's arguments), the platform the updater runs on, the wall clock, and
// the sleep of the update thread. Made once and shared through the application handle for the
// life of the process; every member is safe from any thread (`estado` through its mutex).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_config.hpp"
#include "app/update/estado.hpp"
#include "app/update/updater.hpp"

namespace qvx::update {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
// Sleeps the given time; false ends the update thread's loop (tests only: the product's sleep
// always returns true).
using Sleeper = std::function<bool(std::chrono::seconds)>;

class UpdateService {
  public:
    UpdateService(UpdaterSettings settings, UpdaterPlatform platform,
                  WallClock clock = &std::chrono::system_clock::now, Sleeper sleep = {});
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    Estado& estado() { return estado_; }
    const UpdaterPlatform& platform() const { return platform_; }
    const UpdaterSettings& settings() const { return settings_; }

    // False when the configuration has no public key: packages could never be verified, so
    // this build never checks, and its status says updates are not available.
    bool available() const;

    // A new updater from the settings, or why it cannot be built.
    std::expected<Updater, std::string> make_updater() const;

    // Whole seconds since 1970 by the wall clock; none while it reads before 1970.
    std::optional<std::uint64_t> now_seconds() const;

    // Sleeps; false when the thread is to stop.
    bool sleep(std::chrono::seconds how_long) const;

  private:
    Estado estado_;
    const UpdaterSettings settings_;
    const UpdaterPlatform platform_;
    const WallClock clock_;
    const Sleeper sleep_;
};

// The product's service: the configuration's updater section and version, the program's
// arguments, libcurl with the system's certificates, the installer written below
// `installer_folder` and started through the system's process runner (which, here, cannot run
// it), and an end of the process that flushes the logs first.
std::shared_ptr<UpdateService> make_update_service(const shell::BuiltInConfig& config,
                                                   std::vector<std::string> args,
                                                   std::filesystem::path installer_folder);

}  // namespace qvx::update
