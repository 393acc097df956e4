// For tests: the kernel's overlay file system mounted at `at` for the life of the object, its
// lower layer `lower` (read-only, seen through the union) and its upper layer and work folder
// made fresh beside `at`. Needs the right to mount (root, or a user namespace) and a kernel with
// overlay; `mounted()` says whether the system allowed it, for a clear skip when it did not.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace qvx::testing_support {

class OverlayMount {
  public:
    OverlayMount(const std::filesystem::path& lower, const std::filesystem::path& at) : at_(at) {
        const std::filesystem::path upper = at.string() + ".upper";
        const std::filesystem::path work = at.string() + ".work";
        std::error_code ec;
        std::filesystem::create_directories(at, ec);
        std::filesystem::create_directories(upper, ec);
        std::filesystem::create_directories(work, ec);
        const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() +
                                    ",workdir=" + work.string();
        if (::mount("overlay", at.c_str(), "overlay", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~OverlayMount() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    OverlayMount(const OverlayMount&) = delete;
    OverlayMount& operator=(const OverlayMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_; }
    // Where the union writes what is made through it.
    std::filesystem::path upper() const { return at_.string() + ".upper"; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace qvx::testing_support
