// For tests: `from` bind-mounted at `at` for the life of the object (the same file system, so
// the same device number, seen a second time). Needs the right to mount (root, or a user
// namespace); `mounted()` says whether the system allowed it, for a clear skip when it did not.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace qvx::testing_support {

// A mount at `at` for the life of the object, taken away (detached) at its end.
class ScopedMount {
  public:
    ScopedMount(const char* source, const std::filesystem::path& at, const char* type,
                unsigned long flags, const char* options)
        : at_(at) {
        if (::mount(source, at.c_str(), type, flags, options) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~ScopedMount() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    const std::filesystem::path& at() const { return at_; }

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_; }

  protected:
    // A mount made otherwise at `at`: made when `why_not` is empty.
    ScopedMount(const std::filesystem::path& at, std::string why_not)
        : at_(at), mounted_(why_not.empty()), why_(std::move(why_not)) {}

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};

class BindMount : public ScopedMount {
  public:
    BindMount(const std::filesystem::path& from, const std::filesystem::path& at)
        : ScopedMount(from.c_str(), at, nullptr, MS_BIND, nullptr) {}
};

// A mount held as a plain handle, or null with the reason in `why_not` when the system refused
// it: for tables of set-ups whose mounts differ in type.
template <typename M>
std::shared_ptr<void> kept_if_mounted(std::shared_ptr<M> mount, std::string& why_not) {
    if (!mount->mounted()) {
        why_not = mount->why_not();
        return nullptr;
    }
    return mount;
}

}  // namespace qvx::testing_support
