// A FUSE driver keeps a file removed while still open as a ".fuse_hidden" entry of its folder
// until it hears of the file's release, which comes after the close, and later still on a loaded
// machine. Tests that take a card out or compare a card's files wait such entries out first.
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace qvx::testing_support {

inline bool has_fuse_hidden_entry(const std::filesystem::path& root) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(".fuse_hidden"))
            return true;
    }
    return false;
}

// Waits, within a bound, until no ".fuse_hidden" entry is left below `root`; one still there
// afterwards is a file left open, and stays for the test to see.
inline void wait_out_fuse_hidden(const std::filesystem::path& root) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (has_fuse_hidden_entry(root) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace qvx::testing_support
