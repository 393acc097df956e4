// For tests of the device flow: a whole application over the headless host and the real
// dispatcher, on a temporary folder, with a given device provider and a manual flow clock. Its
// end stops the watcher (when one was started), then waits for every device thread.
// Helpers wait for events by their content (event driven; the limits are safety nets).
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/device/device_state.hpp"
#include "app/device/testing/manual_flow_clock.hpp"
#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/language.hpp"
#include "app/shell/state.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-device/mock/mock_provider.hpp"

namespace qvx::shell::testing_support {

class FlowFixture {
  public:
    explicit FlowFixture(std::shared_ptr<device::DeviceProvider> provider,
                         std::string_view provider_name = "mock", Settings settings = {},
                         HistoryStore history = {}) {
        override_ui_language(true);
        state_ = std::make_shared<AppState>(dir_.path() / "config", dir_.path() / "logs",
                                            provider ? provider_name : "none", std::move(provider),
                                            std::move(settings), std::move(history),
                                            &std::chrono::system_clock::now);
        app_ = std::make_unique<App>(host_, state_, pool_, env::table_env({}), nullptr, clock_);
        host_.set_callbacks({.on_command = command_handler(*app_)});
    }
    ~FlowFixture() {
        std::optional<DeviceWatch> watch;
        state_->watch.with([&](std::optional<DeviceWatch>& slot) { watch.swap(slot); });
        watch.reset();
        app_.reset();
    }

    host::HeadlessHost& host() { return host_; }
    App& app() { return *app_; }
    AppState& state() { return *state_; }
    ManualFlowClock& clock() { return *clock_; }
    std::filesystem::path root() const { return dir_.path(); }

    host::Answer invoke(std::string name, host::Json args = host::Json::object()) {
        return host_.invoke(std::move(name), std::move(args));
    }

    // Waits for an event of that name whose payload satisfies `match`; its payload, or null.
    host::Json wait_event(std::string_view name,
                          const std::function<bool(const host::Json&)>& match) {
        std::size_t seen = 0;
        while (true) {
            const auto events = host_.events(name);
            for (; seen < events.size(); ++seen)
                if (match(events[seen].value))
                    return events[seen].value;
            if (!host_.wait_for_event(name, events.size() + 1, std::chrono::seconds(30)))
                return nullptr;
        }
    }

    // Waits for "qvx://device-state" with that phase.
    host::Json wait_phase(std::string_view phase) {
        return wait_event("qvx://device-state",
                          [&](const host::Json& v) { return v["phase"] == phase; });
    }

    // Waits for "qvx://catalog-done" of that generation.
    host::Json wait_catalog_done(std::uint64_t generation) {
        return wait_event("qvx://catalog-done",
                          [&](const host::Json& v) { return v["generation"] == generation; });
    }

    std::string phase() { return invoke("qvx_device_state").value["phase"]; }

    std::string activity_log() const {
        std::ifstream in(dir_.path() / "logs" / "activity.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The activity log once it holds `text`: a line written just after the event a test waited
    // for may land a moment later. Gives up after 30 s and returns the log as it stands.
    std::string wait_activity(std::string_view text) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string log = activity_log();
        while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            log = activity_log();
        }
        return log;
    }

  private:
    qvx::testing_support::TempDir dir_;
    host::HeadlessHost host_;
    std::shared_ptr<ManualFlowClock> clock_ = std::make_shared<ManualFlowClock>();
    std::shared_ptr<AppState> state_;
    TaskPool pool_{2};
    std::unique_ptr<App> app_;
};

// Writes `bytes` to `root`/`relative`, creating folders.
inline void write_file(const std::filesystem::path& root, const std::string& relative,
                       std::string_view bytes = "x") {
    const auto path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A mock phone over `folder` (created), sleeping never.
inline std::shared_ptr<device::MockProvider> mock_phone(
    const std::filesystem::path& folder, device::DeviceKind kind = device::DeviceKind::android,
    device::MockFaults faults = {}) {
    std::filesystem::create_directories(folder);
    device::MockConfig config;
    config.root = folder;
    config.kind = kind;
    config.faults = faults;
    return device::make_mock_provider(config, [](std::chrono::milliseconds) {});
}

}  // namespace qvx::shell::testing_support
