// The product's portable-devices provider: the device layer's provider over libgphoto2.
#include "app/shell/state.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "platform/usb_list.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"

namespace qvx::shell {

ProviderFactory default_portable_devices_factory(env::EnvLookup env) {
    return [env = std::move(env)]() -> std::shared_ptr<device::DeviceProvider> {
        std::vector<std::string> folders;
        if (auto folder = env ? env("QVX_GPHOTO_DIRECTORY_DEVICE") : std::nullopt;
            folder && !folder->empty())
            folders.push_back(*folder);
        auto backend = pd::gphoto::libgphoto2_backend(std::move(folders));
        if (!backend)
            return nullptr;
        device::WpdOptions options;
        options.backend = std::move(backend);
        // The watcher asks libgphoto2 again only when the USB devices change.
        options.change_signature = [] { return usb::device_signature(); };
        auto provider = device::start_wpd_provider(std::move(options));
        if (!provider)
            return nullptr;
        return *provider;
    };
}

}  // namespace qvx::shell
