// A fresh folder for one test, removed with its contents when the test ends. It lives on a
// disk file system ($QVX_TEST_TMPDIR, else the build folder's test-tmp, else /var/tmp), not on
// tmpfs, so that extended attributes and creation times behave as on a user's disk. It is never
// the current folder: a binary run by hand from the source tree leaves nothing there.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qvx::testing_support {

class TempDir {
  public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        const char* env = std::getenv("QVX_TEST_TMPDIR");
        const std::filesystem::path base =
            env && *env ? std::filesystem::path(env) : default_base();
        std::filesystem::create_directories(base);
        path_ = base / ("t" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);  // our own scratch folder, never user data
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    static std::filesystem::path default_base() {
#ifdef QVX_TEST_SCRATCH_DIR
        return QVX_TEST_SCRATCH_DIR;
#else
        return "/var/tmp/qvx-test-tmp";
#endif
    }

    std::filesystem::path path_;
};

}  // namespace qvx::testing_support
