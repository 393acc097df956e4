// What this machine can give a piece of parallel work: the cores this process may run on (its
// affinity, as `nproc` counts them) and the memory the system can still give without swapping
// (the kernel's MemAvailable), bounded by the memory limit of this process's control group
// (cgroup v2 `memory.max`, v1 `memory.limit_in_bytes`) in a container or a limited session.
// Read fresh on each call; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qvx::capacity {

// The cores this process may run on; at least 1.
unsigned usable_cores();

// The bytes this process can still be given: the lower of MemAvailable and, for its control
// group and each group above it that has a memory limit, that limit less what the group holds
// (its page cache that can be dropped not counted). Nothing when the kernel does not tell
// MemAvailable.
std::optional<std::uint64_t> available_memory();

// The same, reading "/proc" and "/sys/fs/cgroup" below `root` instead of "/" (for tests).
std::optional<std::uint64_t> available_memory_in(const std::filesystem::path& root);

}  // namespace qvx::capacity
