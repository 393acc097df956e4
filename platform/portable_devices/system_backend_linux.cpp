#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd {

// No phone stack is wired in on Linux yet (libmtp for Android phones, libgphoto2 or
// libimobiledevice for iPhones would sit here).
std::shared_ptr<Backend> system_backend() {
    return nullptr;
}

}  // namespace qvx::pd
