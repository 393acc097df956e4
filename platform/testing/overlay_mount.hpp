// For tests: the kernel's overlay file system mounted at `at` for the life of the object, its
// lower layer `lower` (read-only, seen through the union) and its upper layer and work folder
// made fresh beside `at`. Needs the right to mount (root, or a user namespace) and a kernel with
// overlay; `mounted()` says whether the system allowed it, for a clear skip when it did not.
#pragma once

#include <filesystem>
#include <string>

#include "platform/testing/bind_mount.hpp"

namespace qvx::testing_support {

// The upper layer and work folder sit beside `at`, made before the mount.
inline const std::filesystem::path& overlay_layers_made(const std::filesystem::path& at) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    std::filesystem::create_directories(at.string() + ".upper", ec);
    std::filesystem::create_directories(at.string() + ".work", ec);
    return at;
}

class OverlayMount : public ScopedMount {
  public:
    OverlayMount(const std::filesystem::path& lower, const std::filesystem::path& at)
        : ScopedMount("overlay", overlay_layers_made(at), "overlay", 0,
                      ("lowerdir=" + lower.string() + ",upperdir=" + at.string() +
                       ".upper,workdir=" + at.string() + ".work")
                          .c_str()) {}

    // Where the union writes what is made through it.
    std::filesystem::path upper() const { return at().string() + ".upper"; }
};

}  // namespace qvx::testing_support
