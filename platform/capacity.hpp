// What this machine can give a piece of parallel work: the cores this process may run on (its
// affinity, as `nproc` counts them) and the memory the system can still give without swapping
// (the kernel's MemAvailable). Read fresh on each call; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace qvx::capacity {

// The cores this process may run on; at least 1.
unsigned usable_cores();

// MemAvailable in bytes; nothing when the kernel does not tell it.
std::optional<std::uint64_t> available_memory();

}  // namespace qvx::capacity
