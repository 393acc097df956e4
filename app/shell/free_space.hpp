// The free space available to the user where a path is, or would be: the space on the volume
// of the path's nearest existing ancestor (the path itself first). Takes no lock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvx::shell {

// Absent when no ancestor exists (an empty path, a relative name whose folders do not exist)
// or the system cannot tell.
std::optional<std::uint64_t> free_space_bytes(std::string_view path);

}  // namespace qvx::shell
