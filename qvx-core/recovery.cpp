#include "qvx-core/recovery.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "platform/fs.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"

namespace qvx {

namespace {

struct Walk {
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
    RecoveryReport report;
};

std::string child_relative(std::string_view rel, std::string_view name) {
    if (rel.empty())
        return std::string(name);
    std::string out;
    out.reserve(rel.size() + 1 + name.size());
    out.append(rel).push_back('/');
    out.append(name);
    return out;
}

void walk_dir(const std::filesystem::path& dir, const std::string& rel, Walk& walk) {
    // A temporary sits beside the old name it came from, and an apply in sub-path mode can take
    // old names from any depth, so the walk has no depth limit. Loops (a bind mount of an
    // ancestor) are cut by remembering each folder's identity.
    FolderListing listing(dir);
    if (!listing.ok())
        return;
    if (const auto id = listing.identity()) {
        if (!walk.visited.insert({id->dev, id->ino}).second)
            return;
    }

    // Only sub-folders and leftovers matter; every other entry is left alone, so only those are
    // kept and sorted.
    std::vector<fs::DirEntry> entries;
    while (auto e = listing.next_entry()) {
        if (e->type == fs::FileType::directory) {
            if (!e->name.starts_with('.'))
                entries.push_back(std::move(*e));
        } else if (e->name.size() > kTempRenamePrefix.size() &&
                   e->name.starts_with(kTempRenamePrefix)) {
            entries.push_back(std::move(*e));
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });

    for (const auto& e : entries) {
        if (e.type == fs::FileType::directory) {
            walk_dir(dir / e.name, child_relative(rel, e.name), walk);
            continue;
        }
        const std::string original = e.name.substr(kTempRenamePrefix.size());
        const std::string final_name =
            fs::exists_no_follow(dir / original)
                ? first_free_duplicate(original,
                                       [&](const std::string& candidate) {
                                           return fs::exists_no_follow(dir / candidate);
                                       })
                : original;
        std::string shown = child_relative(rel, final_name);
        if (rename_no_overwrite(dir / e.name, dir / final_name))
            walk.report.recovered.push_back(std::move(shown));
        else
            walk.report.recovery_failed.push_back(std::move(shown));
    }
}

}  // namespace

RecoveryReport recover_interrupted_renames(const std::filesystem::path& folder) {
    Walk walk;
    walk_dir(folder, std::string(), walk);
    return std::move(walk.report);
}

bool is_safe_relative_path(std::string_view text) {
    if (text.empty() || text.front() == '/')
        return false;
    if (text.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::string_view part = text.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

}  // namespace qvx
