/*
 * Loads the two saved records, settles on one device provider and builds the shared state from
 * them in a single step.
 */
#include "app/shell/state.hpp"

#include "app/shell/history_file.hpp"
#include "app/shell/persist.hpp"

namespace qvx::shell {

// Members are initialised in the order the class declares them, so `log_dir` is ready when
// `activity` is built from it. Its parameter has been moved from by then and must not be used
// instead.
AppState::AppState(fs::Path config_dir_in, fs::Path log_dir_in, std::string_view provider_name_in,
                   std::shared_ptr<device::DeviceProvider> provider_in, Settings settings_in,
                   HistoryStore history_in, ActivityLog::Clock clock)
    : config_dir(std::move(config_dir_in)),
      log_dir(std::move(log_dir_in)),
      activity(log_dir / "activity.log", std::move(clock)),
      provider_name(provider_name_in),
      settings(std::move(settings_in)),
      history(std::move(history_in)),
      provider(std::move(provider_in)) {}

namespace {

// A variable that is set but empty counts as not set.
bool mock_requested(const env::EnvLookup& env) {
    const auto value = env("QVX_MOCK_DEVICE");
    return value && !value->empty();
}

}  // namespace

std::shared_ptr<AppState> load_app_state(fs::Path config_dir, fs::Path log_dir,
                                         StateSources sources) {
    Settings settings = load_or_recover<Settings>(config_dir, "settings.json", Settings{},
                                                  &read_settings, kMaxSettingsBytes);
    HistoryStore history = load_or_recover<HistoryStore>(config_dir, "history.json", HistoryStore{},
                                                         &read_history, kMaxHistoryBytes);

    std::shared_ptr<device::DeviceProvider> provider;
    std::string_view name = "none";
    // The mock wins: once it is asked for, the portable-devices factory is not called.
    if (mock_requested(sources.env)) {
        if (!sources.mock)
            sources.mock = default_mock_provider_factory();
        if (sources.mock)
            provider = sources.mock(sources.env);
        // Set even if the mock factory gave no provider, whereas "wpd" needs a real one.
        name = "mock";
    } else if (sources.portable_devices) {
        provider = sources.portable_devices();
        if (provider)
            name = "wpd";
    }

    // `name` points at a string literal, so the state can keep the view for its whole life.
    return std::make_shared<AppState>(std::move(config_dir), std::move(log_dir), name,
                                      std::move(provider), std::move(settings), std::move(history),
                                      std::move(sources.clock));
}

}  // namespace qvx::shell
