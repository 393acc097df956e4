#include "platform/portable_devices/gphoto/gphoto_backend.hpp"

namespace qvx::pd {

// Phones on Linux come through libgphoto2.
std::shared_ptr<Backend> system_backend() {
    return gphoto::libgphoto2_backend();
}

}  // namespace qvx::pd
