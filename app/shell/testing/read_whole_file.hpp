// What a test reads back of a file the application wrote: the whole regular file (final link
// not followed), or absent when it cannot be read for any reason.
#pragma once

#include <optional>
#include <string>

#include "platform/fs_own.hpp"

namespace qvx::shell {

inline std::optional<std::string> read_whole_file(const fs::Path& path) {
    auto bytes = fs::read_own_file(path, 256ull << 20);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

}  // namespace qvx::shell
