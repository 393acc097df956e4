// The product's device provider over libgphoto2's directory driver, presenting one folder as a
// camera, started as the application starts it (with its open-file limit raised).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/open_files.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"

namespace qvx::bench {

// The provider, or null after saying on standard error why it did not start.
inline std::shared_ptr<device::WpdProvider> directory_camera_provider(
    const std::filesystem::path& camera) {
    fs::raise_open_file_limit();  // as the application does at its start
    device::WpdOptions options;
    options.backend = pd::gphoto::libgphoto2_backend({camera.string()}, false);
    options.usb_instance_ids = [] { return std::vector<std::string>{}; };
    auto provider = device::start_wpd_provider(std::move(options));
    if (!provider) {
        std::fprintf(stderr, "no provider: %s\n", provider.error().text().c_str());
        return nullptr;
    }
    return std::move(*provider);
}

}  // namespace qvx::bench
