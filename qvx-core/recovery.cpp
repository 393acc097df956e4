#include "qvx-core/recovery.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "platform/fs.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"

namespace qvx {

namespace {

// Sub-folders are entered from levels 1 and 2 only: an apply leaves its temporaries beside the
// files it renames, which a plain session takes from the folder or its date sub-folders.
constexpr int kDeepestEnteredLevel = 2;

struct Walk {
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
    std::uint64_t dev = 0;
    std::optional<std::uint64_t> mount_id;  // a bind mount shares the device number
    RecoveryReport report;
    std::set<std::string> keep;
};

std::string child_relative(const std::string& rel, const std::string& name) {
    return rel.empty() ? name : rel + "/" + name;
}

void recover_entry(const std::filesystem::path& dir, const std::string& rel, const fs::DirEntry& e,
                   Walk& walk) {
    if (walk.keep.contains(child_relative(rel, e.name)))
        return;
    const std::string original = e.name.substr(kTempRenamePrefix.size());
    const auto taken = [&](const std::string& name) { return fs::exists_no_follow(dir / name); };
    const std::string final_name =
        taken(original) ? first_free_duplicate(original, taken) : original;
    std::string shown = child_relative(rel, final_name);
    if (rename_no_overwrite(dir / e.name, dir / final_name))
        walk.report.recovered.push_back(std::move(shown));
    else
        walk.report.recovery_failed.push_back(std::move(shown));
}

// Lists `dir` (links never followed) and recovers its leftovers, entering sub-folders while
// `level` allows. A folder seen before or on another file system is skipped.
void walk_dir(const std::filesystem::path& dir, const std::string& rel, int level, Walk& walk) {
    FolderListing listing(dir);
    if (!listing.ok())
        return;
    const auto id = listing.identity();
    if (!id)
        return;
    if (level == 1) {
        walk.dev = id->dev;
        walk.mount_id = id->mount_id;
    } else if (id->dev != walk.dev || id->mount_id != walk.mount_id) {
        return;
    }
    if (!walk.visited.insert({id->dev, id->ino}).second)
        return;

    // Only sub-folders and leftovers matter; every other entry is left alone, so only those are
    // kept and sorted.
    const bool enter = level <= kDeepestEnteredLevel;
    std::vector<fs::DirEntry> entries;
    while (auto e = listing.next_entry()) {
        if (e->type == fs::FileType::directory) {
            if (enter && !e->name.starts_with('.'))
                entries.push_back(std::move(*e));
        } else if (e->name.size() > kTempRenamePrefix.size() &&
                   e->name.starts_with(kTempRenamePrefix)) {
            entries.push_back(std::move(*e));
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });

    for (const auto& e : entries) {
        if (e.type == fs::FileType::directory)
            walk_dir(dir / e.name, child_relative(rel, e.name), level + 1, walk);
        else
            recover_entry(dir, rel, e, walk);
    }
}

// The folders of `session_files` below the walk's reach, once each, in byte order.
std::set<std::string> deeper_session_folders(const std::vector<std::string>& session_files) {
    std::set<std::string> out;
    for (const std::string& file : session_files) {
        if (!is_safe_relative_path(file))
            continue;
        const std::size_t slash = file.rfind('/');
        if (slash == std::string::npos)
            continue;
        std::string dir = file.substr(0, slash);
        if (std::count(dir.begin(), dir.end(), '/') >= kDeepestEnteredLevel)
            out.insert(std::move(dir));
    }
    return out;
}

}  // namespace

std::string temporary_rename_name(std::string_view name) {
    const auto slash = name.rfind('/');
    const std::size_t file = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out(name.substr(0, file));
    out += kTempRenamePrefix;
    out += name.substr(file);
    return out;
}

RecoveryReport recover_interrupted_renames(const std::filesystem::path& folder,
                                           const std::vector<std::string>& session_files,
                                           const std::vector<std::string>& keep) {
    Walk walk;
    walk.keep.insert(keep.begin(), keep.end());
    walk_dir(folder, std::string(), 1, walk);
    // A session folder deeper down: its own entries only, still on the walked file system, and
    // only where no component on the way to it is a link.
    if (!walk.visited.empty())
        for (const std::string& rel : deeper_session_folders(session_files))
            if (check_folder_beneath(folder, rel))
                walk_dir(join_relative_path(folder, rel), rel, kDeepestEnteredLevel + 1, walk);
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
