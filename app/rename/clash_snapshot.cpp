/*
 * Hashes a rename list, records the state of each distinct target folder, and then searches for
 * clashes, so that the answer can be given again later without a new search. The later call hashes
 * its own list and reads the same folders again. Any difference, or a snapshot marked as not
 * reusable, leads back to find_collisions. The functions keep no state of their own: all that
 * links the two calls is the snapshot passed in.
 */
#include "app/rename/clash_snapshot.hpp"

#include <algorithm>
#include <string_view>

#include "qvx-core/names.hpp"

namespace qvx::folder_rename {

namespace {

// "2024/07/x.jpg" gives "2024/07" and "x.jpg" gives "". The result points into `name`, which must
// outlive it.
std::string_view parent_of(std::string_view name) {
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

std::optional<fs::FolderState> state_of(const std::filesystem::path& folder,
                                        std::string_view relative) {
    const auto st =
        fs::folder_state(relative.empty() ? folder : join_relative_path(folder, relative));
    if (!st)
        return std::nullopt;
    return *st;
}

// FNV-1a over the bytes, each name followed by a NUL so that boundaries count.
void mix(std::uint64_t& h, std::string_view text) {
    // The cast keeps bytes above 127 from being sign-extended, which would flip the upper bits of
    // the hash.
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    h *= 1099511628211ull;  // the NUL after the name (x ^ 0 == x)
}

}  // namespace

std::uint64_t renames_digest(const std::vector<RenamePair>& renames) {
    std::uint64_t h = 14695981039346656037ull;
    for (const RenamePair& pair : renames) {
        mix(h, pair.old_name);
        mix(h, pair.new_name);
    }
    return h;
}

ClashSnapshot find_clashes_with_snapshot(const std::filesystem::path& folder,
                                         const std::vector<RenamePair>& renames,
                                         std::int64_t now_ns) {
    ClashSnapshot out;
    out.plan_digest = renames_digest(renames);
    std::vector<std::string_view> parents;
    parents.reserve(renames.size());
    for (const RenamePair& pair : renames)
        parents.push_back(parent_of(pair.new_name));
    // std::unique drops only neighbouring equals, so the sort comes first: "2024/07", "",
    // "2024/07" becomes "", "2024/07".
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());

    out.reusable = true;
    out.folders.reserve(parents.size());
    for (const std::string_view parent : parents) {
        auto state = state_of(folder, parent);
        // With now at 10 s, a folder last changed at 8 s still counts as settled and one changed
        // at 8.1 s does not; a time in the future fails too. An absent folder has no times and
        // does not block reuse.
        if (state && (state->modified_ns > now_ns - kFolderTimeGrainNs ||
                      state->changed_ns > now_ns - kFolderTimeGrainNs))
            out.reusable = false;
        out.folders.emplace_back(std::string(parent), state);
    }
    // Taken after the folder states: a clash that appears meanwhile moves a folder's times.
    out.duplicates = find_collisions(folder, renames);
    return out;
}

std::vector<RenameDuplicate> current_clashes(const std::optional<ClashSnapshot>& snapshot,
                                             const std::filesystem::path& folder,
                                             const std::vector<RenamePair>& renames) {
    // The tests run from cheap to costly, so a missing, unusable or foreign snapshot is turned
    // down before any folder is read. A folder absent both then and now compares equal.
    const bool unchanged =
        snapshot && snapshot->reusable && snapshot->plan_digest == renames_digest(renames) &&
        std::all_of(snapshot->folders.begin(), snapshot->folders.end(), [&](const auto& entry) {
            return state_of(folder, entry.first) == entry.second;
        });
    if (unchanged)
        return snapshot->duplicates;
    return find_collisions(folder, renames);
}

}  // namespace qvx::folder_rename
