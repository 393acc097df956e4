// Set-up: the one-time preparation of the running application, called once on the loop's
// thread after the hidden window "main" exists and before the loop delivers any command. In
// order: the folders, the shared state, the start-up line, one settings snapshot, the
// application handle with the host's callbacks, the preview folder emptied (left whole when it is
// a mount point) and the replacements a crash interrupted in the last download's destination
// finished, start at sign-in,
// the tray, the device watcher and the update thread (through hooks, once their subsystems
// exist), and the window shown unless `startMinimized` is on. A tray that cannot be shown (no
// tray host, no session bus) is logged and set-up goes on; the window stays reachable through
// a second launch.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/app.hpp"
#include "app/shell/folders.hpp"
#include "app/shell/state.hpp"

namespace qvx::shell {

// "Quonderavelix 1.7.2 iniciado (aparelhos: <provider>)".
std::string startup_line(std::string_view provider_name);

struct SetupHooks {
    // Starts the device watcher thread and stores its handle in the `watch` slot; called only
    // when there is a device provider, after `watch_started` was set. An error stops start-up.
    std::function<std::expected<void, std::string>(const App&)> start_device_watcher;
    // Starts the update thread for the life of the process. An error stops start-up.
    std::function<std::expected<void, std::string>(const App&)> start_update_thread;
};

struct SetupContext {
    host::Host& host;
    TaskPool& tasks;
    env::EnvLookup env = env::process_env();
    // The provider factories and the clock of the state (the environment is `env`).
    StateSources sources = {};
    SetupHooks hooks = {};
    // The update service the process start registered, handed to the application handle.
    std::shared_ptr<update::UpdateService> update = nullptr;
};

// Runs set-up; the application handle lives as long as the process. Fails when the folders
// cannot be resolved, or when a hook fails.
std::expected<std::unique_ptr<App>, std::string> setup(SetupContext context);

}  // namespace qvx::shell
