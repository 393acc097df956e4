#include "platform/capacity.hpp"

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace qvx::capacity {

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

std::optional<std::uint64_t> available_memory() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr)
        return std::nullopt;
    std::optional<std::uint64_t> out;
    char line[256];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        unsigned long long kb = 0;
        if (std::strncmp(line, "MemAvailable:", 13) == 0 &&
            std::sscanf(line + 13, "%llu", &kb) == 1) {
            out = static_cast<std::uint64_t>(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return out;
}

}  // namespace qvx::capacity
