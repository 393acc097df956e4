// A fresh folder for one test, removed with its contents when the test ends. It lives on a
// disk file system (the build folder, or $QVX_TEST_TMPDIR), not on tmpfs, so that extended
// attributes and creation times behave as on a user's disk.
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
            env && *env ? std::filesystem::path(env) : std::filesystem::current_path() / "test-tmp";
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
    std::filesystem::path path_;
};

}  // namespace qvx::testing_support
