// The clashes the prepare command found, kept with the state of every folder the renames move
// into, so that the apply command can take them over without looking at every new name again
// when none of those folders has changed since. A clash can only appear or vanish through an
// entry added, removed or renamed in its folder, which moves that folder's times forward.
//
// Values only; the session keeps one under its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs_fast.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx::folder_rename {

// How far back a folder must have last changed for its times to vouch for it: a change within
// the same tick of a coarse clock (two seconds on FAT) would not move them.
inline constexpr std::int64_t kFolderTimeGrainNs = 2'000'000'000;

struct ClashSnapshot {
    std::uint64_t plan_digest = 0;  // of the renames the clashes belong to
    // Each distinct folder part of the new names ("" for the folder itself) and its state;
    // absent when nothing was there.
    std::vector<std::pair<std::string, std::optional<fs::FolderState>>> folders;
    std::vector<RenameDuplicate> duplicates;
    bool reusable = false;  // false when a folder changed too recently to vouch for it
};

// A digest of the renames (names and order).
std::uint64_t renames_digest(const std::vector<RenamePair>& renames);

// `find_collisions` of `renames` in `folder`, with the state of the folders taken just before
// it. `now_ns` is the wall-clock time of the call (nanoseconds since 1970).
ClashSnapshot find_clashes_with_snapshot(const std::filesystem::path& folder,
                                         const std::vector<RenamePair>& renames,
                                         std::int64_t now_ns);

// The clashes of `renames` in `folder` now: the snapshot's when it belongs to these renames,
// is reusable and every folder is as it was; else `find_collisions` again.
std::vector<RenameDuplicate> current_clashes(const std::optional<ClashSnapshot>& snapshot,
                                             const std::filesystem::path& folder,
                                             const std::vector<RenamePair>& renames);

}  // namespace qvx::folder_rename
