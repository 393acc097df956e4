#include "platform/capacity.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qvx::capacity {

namespace {

// The first line of a small file, or nothing.
std::optional<std::string> first_line(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::optional<std::uint64_t> number_in(const std::filesystem::path& p) {
    const auto line = first_line(p);
    if (!line || line->empty() || (*line)[0] < '0' || (*line)[0] > '9')
        return std::nullopt;  // "max": no limit
    try {
        return std::stoull(*line);
    } catch (...) {
        return std::nullopt;
    }
}

// The value of `key` in a "key value" file such as memory.stat; 0 when absent.
std::uint64_t stat_value(const std::filesystem::path& p, std::string_view key) {
    std::ifstream in(p);
    std::string name;
    unsigned long long value = 0;
    while (in >> name >> value)
        if (name == key)
            return value;
    return 0;
}

// The room one group leaves: its limit less what it holds beyond droppable cache.
std::optional<std::uint64_t> group_room(const std::filesystem::path& dir, bool v2) {
    const auto limit = number_in(dir / (v2 ? "memory.max" : "memory.limit_in_bytes"));
    if (!limit)
        return std::nullopt;
    const std::uint64_t used =
        number_in(dir / (v2 ? "memory.current" : "memory.usage_in_bytes")).value_or(0);
    const std::uint64_t cache =
        stat_value(dir / "memory.stat", v2 ? "inactive_file" : "total_inactive_file");
    const std::uint64_t held = used > cache ? used - cache : 0;
    return *limit > held ? *limit - held : 0;
}

// The lowest room of the group at `relative` below `base` and every group above it, the base
// included (inside a container the base is the container's own group).
std::optional<std::uint64_t> lowest_room(const std::filesystem::path& base,
                                         std::string_view relative, bool v2) {
    std::optional<std::uint64_t> out;
    std::string path(relative);
    for (;;) {
        while (!path.empty() && path.front() == '/')
            path.erase(0, 1);
        // Never lead outside the cgroup tree, whatever the file says.
        if (path.find("..") != std::string::npos)
            path.clear();
        const auto room = group_room(path.empty() ? base : base / path, v2);
        if (room)
            out = out ? std::min(*out, *room) : *room;
        if (path.empty())
            return out;
        const auto slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
}

std::optional<std::uint64_t> mem_available(const std::filesystem::path& root) {
    std::FILE* f = std::fopen((root / "proc/meminfo").c_str(), "re");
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

}  // namespace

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

std::optional<std::uint64_t> available_memory_in(const std::filesystem::path& root) {
    std::optional<std::uint64_t> out = mem_available(root);
    if (!out)
        return std::nullopt;
    // Each line of /proc/self/cgroup is "id:controllers:path": "0::path" is the v2 group, a
    // line whose controllers include "memory" the v1 memory group.
    std::ifstream groups(root / "proc/self/cgroup");
    std::string line;
    const std::filesystem::path cgroup = root / "sys/fs/cgroup";
    while (std::getline(groups, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = std::string_view(line).substr(second + 1);
        std::optional<std::uint64_t> room;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            room = lowest_room(cgroup, path, true);
        } else {
            std::stringstream list(controllers);
            std::string c;
            while (std::getline(list, c, ','))
                if (c == "memory")
                    room = lowest_room(cgroup / "memory", path, false);
        }
        if (room)
            out = std::min(*out, *room);
    }
    return out;
}

std::optional<std::uint64_t> available_memory() {
    return available_memory_in("/");
}

}  // namespace qvx::capacity
