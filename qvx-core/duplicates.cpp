/*
 * Settles clashes at two stages: in a rename plan held in memory, and among temporaries already on
 * the disk. For a plan, the name keys of the folders concerned are read once, then each clash
 * edits the plan in place and the renames given up are squeezed out at the end. For temporaries,
 * each name is handled on its own and the disk is asked afresh every time. Both stages find a free
 * name through first_free_duplicate and differ only in the test they pass to it.
 */
#include "qvx-core/duplicates.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.hpp"
#include "qvx-core/names.hpp"

namespace qvx {

namespace {

// The result is a view into `name`, so it lives no longer than that text. "2024/07/x.jpg" gives
// "2024/07"; a name without a slash gives an empty view, which stands for the folder itself.
std::string_view folder_part(std::string_view name) {
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// The keys of every entry of each folder, as relative names, read before any change.
std::unordered_set<std::string> taken_keys(const std::filesystem::path& folder,
                                           const std::vector<RenameDuplicate>& collisions) {
    // The empty name is put in first, so the folder itself is read even when every clash lies in a
    // sub-folder.
    std::unordered_set<std::string> folders{std::string()};
    for (const auto& c : collisions)
        folders.insert(std::string(folder_part(c.new_name)));
    std::unordered_set<std::string> keys;
    for (const auto& rel : folders) {
        FolderListing listing(join_relative_path(folder, rel));
        while (auto name = next_entry_name(listing))
            keys.insert(name_key(rel.empty() ? *name : rel + "/" + *name));
    }
    return keys;
}

}  // namespace

std::string first_free_duplicate(std::string_view name,
                                 const std::function<bool(const std::string&)>& taken) {
    // Candidates are tested in rising order and the search stops at the first free one, so the
    // last name passed to `taken` is the one returned. assign_dup_names relies on this.
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = fitting_duplicate_name(name, n);
        if (!taken(candidate))
            return candidate;
    }
}

DupAssignment assign_dup_names(const std::vector<RenameDuplicate>& collisions,
                               std::vector<RenamePair>& renames,
                               const std::filesystem::path& folder) {
    DupAssignment out;
    const std::unordered_set<std::string> on_disk = taken_keys(folder, collisions);
    if (collisions.empty())
        return out;

    // The plan's new-name keys, kept up to date as renames leave the plan or change their name,
    // so that each "_dupN" test sees the plan "at that moment" without rebuilding the set.
    std::unordered_map<std::string, std::uint64_t> plan_keys;
    // The keys are views into the old names inside `renames`. They hold because the clash loop
    // changes only new names and the vector is not compacted until the lookups are over.
    std::unordered_multimap<std::string_view, std::size_t> by_old;
    for (std::size_t i = 0; i < renames.size(); ++i) {
        // A count, not a mere presence: when two renames share a key and one leaves, the key must
        // go on blocking.
        ++plan_keys[name_key(renames[i].new_name)];
        by_old.emplace(renames[i].old_name, i);
    }
    // Removals are only marked during the loop, since erasing at once would shift the indexes held
    // in `by_old`.
    std::vector<bool> removed(renames.size(), false);

    for (const auto& c : collisions) {
        std::optional<std::size_t> found;
        const auto [lo, hi] = by_old.equal_range(c.old_name);
        for (auto it = lo; it != hi; ++it) {
            if (!removed[it->second] && renames[it->second].new_name == c.new_name) {
                // Equal keys come in no promised order, so the lowest index is taken and identical
                // renames are settled in plan order.
                if (!found || it->second < *found)
                    found = it->second;
            }
        }
        if (!found)
            continue;
        RenamePair& pair = renames[*found];
        switch (c.resolution) {
            case Resolution::keep_existing: {
                removed[*found] = true;
                const std::string key = name_key(pair.new_name);
                if (auto it = plan_keys.find(key); it != plan_keys.end() && --it->second == 0)
                    plan_keys.erase(it);
                out.incoming_to_delete.push_back(pair.old_name);
                break;
            }
            case Resolution::keep_incoming:
                out.existing_to_delete.push_back(c.existing);
                break;
            case Resolution::keep_both: {
                std::string chosen_key;
                std::string chosen =
                    first_free_duplicate(pair.new_name, [&](const std::string& candidate) {
                        chosen_key = name_key(candidate);
                        return plan_keys.contains(chosen_key) || on_disk.contains(chosen_key);
                    });
                // The old key is given back only after the search, and the chosen one is counted
                // at once. Two renames to a.jpg, both keep_both, take the count of a.jpg from 2 to
                // 1 to none and get a_dup2.jpg and a_dup3.jpg if the disk has neither.
                const std::string key = name_key(pair.new_name);
                if (auto it = plan_keys.find(key); it != plan_keys.end() && --it->second == 0)
                    plan_keys.erase(it);
                ++plan_keys[chosen_key];
                pair.new_name = std::move(chosen);
                break;
            }
        }
    }

    // `kept` is the next slot to fill: with index 1 of four removed, 2 moves to 1 and 3 to 2, then
    // the tail is cut off.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < renames.size(); ++i) {
        if (!removed[i]) {
            if (kept != i)
                renames[kept] = std::move(renames[i]);
            ++kept;
        }
    }
    renames.resize(kept);
    return out;
}

ReplacementResult recover_replacements(const std::filesystem::path& folder,
                                       const std::vector<std::string>& names) {
    ReplacementResult out;
    for (const auto& name : names) {
        // The prefix alone names no target: it passes through like any other name.
        if (name.size() <= kReplacePrefix.size() || !name.starts_with(kReplacePrefix)) {
            out.names.push_back(name);
            continue;
        }
        const std::string target_name = name.substr(kReplacePrefix.size());
        const auto temporary = folder / name;
        const auto target = folder / target_name;

        // Starts out as success; the replacing rename assigns to it only on failure.
        FileResult moved;
        if (!fs::exists_no_follow(target)) {
            moved = rename_no_overwrite(temporary, target);
        } else if (const auto st = fs::stat(target, false); !st) {
            moved = std::unexpected(file_error(st.error()));
        } else if (st->type == fs::FileType::directory) {
            moved = std::unexpected(FileError{EEXIST, "o destino é uma pasta"});
        } else if (const auto r = fs::rename_replace(temporary, target); !r) {
            moved = std::unexpected(file_error(r.error()));
        }
        if (moved) {
            out.names.push_back(target_name);
            continue;
        }

        out.errors.push_back(op_error(OpKind::replace, target_name, moved.error()));
        if (!fs::exists_no_follow(temporary))
            continue;
        // The disk is asked for each candidate, so names given to earlier files of this same call
        // count as taken.
        const std::string dup = first_free_duplicate(
            target_name, [&](const std::string& c) { return fs::exists_no_follow(folder / c); });
        if (rename_no_overwrite(temporary, folder / dup))
            out.names.push_back(dup);
        else
            out.names.push_back(name);
    }
    return out;
}

}  // namespace qvx
