// For tests: `from` bind-mounted at `at` for the life of the object (the same file system, so
// the same device number, seen a second time). Needs the right to mount (root, or a user
// namespace); `mounted()` says whether the system allowed it, for a clear skip when it did not.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace qvx::testing_support {

class BindMount {
  public:
    BindMount(const std::filesystem::path& from, const std::filesystem::path& at) : at_(at) {
        if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~BindMount() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace qvx::testing_support
