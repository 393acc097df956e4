// The mock provider, built by the device layer from its own reading of the mock variables.
#include "app/shell/state.hpp"
#include "qvx-device/mock/mock_provider.hpp"

namespace qvx::shell {

MockProviderFactory default_mock_provider_factory() {
    return [](const env::EnvLookup& env) -> std::shared_ptr<device::DeviceProvider> {
        const auto config = device::mock_config_from_env(
            [&env](const char* name) { return env(std::string_view(name)); });
        if (!config)
            return nullptr;
        return device::make_mock_provider(*config);
    };
}

}  // namespace qvx::shell
