#include "app/shell/free_space.hpp"

#include "platform/fs.hpp"

namespace qvx::shell {

std::optional<std::uint64_t> free_space_bytes(std::string_view path) {
    fs::Path p{std::string(path)};
    while (!p.empty()) {
        if (fs::stat(p, true)) {
            const auto free = fs::free_space(p);
            if (!free)
                return std::nullopt;
            return *free;
        }
        // Drop the last component; a trailing separator is dropped first.
        if (!p.has_filename() && p.has_relative_path())
            p = p.parent_path();
        const fs::Path parent = p.parent_path();
        if (parent == p)
            return std::nullopt;  // a root that cannot be read
        p = parent;
    }
    return std::nullopt;
}

}  // namespace qvx::shell
