// The application handle: what a command, job or handler needs to reach the framework (the
// host), the shared state, the worker pool, the environment and the update service (which the
// process start makes before the shared state; absent in tests that do not need it). Built once by
// the process start, after the state, and alive until the process ends; cheap to pass by reference
// to any thread.
#pragma once

#include <memory>

#include "app/device/flow_runtime.hpp"
#include "app/shell/state.hpp"
#include "app/shell/task_pool.hpp"
#include "platform/env.hpp"
#include "platform/host/host.hpp"

namespace qvx::update {
class UpdateService;
}

namespace qvx::shell {

class App {
  public:
    // `device_clock`: what the device flow's threads wait on (absent: the steady clock).
    App(host::Host& host, std::shared_ptr<AppState> state, TaskPool& tasks,
        env::EnvLookup env = env::process_env(),
        std::shared_ptr<update::UpdateService> update = nullptr,
        std::shared_ptr<FlowClock> device_clock = {})
        : host_(host),
          state_(std::move(state)),
          tasks_(tasks),
          env_(std::move(env)),
          update_(std::move(update)),
          device_runtime_(std::make_unique<DeviceRuntime>(device_clock ? std::move(device_clock)
                                                                       : steady_flow_clock())) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    host::Host& host() const { return host_; }
    AppState& state() const { return *state_; }
    const std::shared_ptr<AppState>& shared_state() const { return state_; }
    TaskPool& tasks() const { return tasks_; }
    const env::EnvLookup& env() const { return env_; }
    // The update service, or null when none was registered.
    update::UpdateService* update() const { return update_.get(); }
    // The clock and threads of the device flow.
    DeviceRuntime& device_runtime() const { return *device_runtime_; }

  private:
    host::Host& host_;
    std::shared_ptr<AppState> state_;
    TaskPool& tasks_;
    env::EnvLookup env_;
    std::shared_ptr<update::UpdateService> update_;
    // Last, so it ends first: its end waits for the device threads while the rest still lives.
    std::unique_ptr<DeviceRuntime> device_runtime_;
};

// The shared state of the application.
inline AppState& app_state(const App& app) {
    return app.state();
}

}  // namespace qvx::shell
