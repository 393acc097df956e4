// The mock provider is built by the device layer from its own reading of the mock variables.
// Until that layer offers it, there is no mock to build and the factory is empty.
#include "app/shell/state.hpp"

namespace qvx::shell {

MockProviderFactory default_mock_provider_factory() {
    return {};
}

}  // namespace qvx::shell
