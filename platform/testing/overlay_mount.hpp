// For tests: the kernel's overlay file system mounted at `at` for the life of the object, its
// lower layer `lower` (read-only, seen through the union) and its upper layer and work folder
// made fresh beside `at`. Needs the right to mount (root, or a user namespace) and a kernel with
// overlay; `mounted()` says whether the system allowed it, for a clear skip when it did not.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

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

// The kernel's overlay mounted by a child started in `cwd`, with the layer paths and the mount
// point relative to it exactly as given (the mount table then shows them so); the upper layer is
// `upper`, or "<at>.upper"; `extra` options follow the layers ("metacopy=on"). Detached at the
// end.
class RelativeOverlayMount : public ScopedMount {
  public:
    RelativeOverlayMount(const std::filesystem::path& cwd, const std::string& lower,
                         const std::string& at, const std::string& upper = {},
                         const std::string& extra = {})
        : ScopedMount(cwd / at,
                      mount_from(cwd, lower, at, upper.empty() ? at + ".upper" : upper, extra)) {}

  private:
    // Mounts from a child started in `cwd`; empty when done, else why not.
    static std::string mount_from(const std::filesystem::path& cwd, const std::string& lower,
                                  const std::string& at, const std::string& upper,
                                  const std::string& extra) {
        std::error_code ec;
        for (const std::string& folder : {at, upper, at + ".work"})
            std::filesystem::create_directories(cwd / folder, ec);
        std::string options =
            "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + at + ".work";
        if (!extra.empty())
            options += "," + extra;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const bool ok = ::chdir(cwd.c_str()) == 0 &&
                            ::mount("overlay", at.c_str(), "overlay", 0, options.c_str()) == 0;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        const bool mounted = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                             WEXITSTATUS(status) == 0;
        return mounted ? std::string() : "the overlay mount was refused (root is needed)";
    }
};

}  // namespace qvx::testing_support
