#include "qvx-core/finalize.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "platform/fs_distinct.hpp"
#include "platform/fs_identity.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/finalize_record.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/same_content.hpp"
#include "qvx-core/undo.hpp"

namespace qvx {

namespace {

std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
    const auto slash = name.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string_view(), name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

// Folders are flushed once each, so that what was written or renamed into them survives a
// crash before anything that depends on it is deleted.
class FolderDurability {
  public:
    fs::Result<void> ensure(const std::filesystem::path& dir) {
        if (synced_.contains(dir.native()))
            return {};
        if (auto r = fs::sync_path(dir); !r && r.error().code != EINVAL)
            return r;
        synced_.insert(dir.native());
        return {};
    }
    // A folder changed again since its flush.
    void forget(const std::filesystem::path& dir) { synced_.erase(dir.native()); }

  private:
    std::unordered_set<std::string> synced_;
};

// The temporary name an original steps aside to while its copy takes its name.
std::string aside_name(std::string_view old_name) {
    const auto [dir, file] = split_name(old_name);
    return dir.empty() ? fmt::format("{}{}", kTempRenamePrefix, file)
                       : fmt::format("{}/{}{}", dir, kTempRenamePrefix, file);
}

// One copy to move into the folder under its new name.
struct Promotion {
    const RenamePair* pair = nullptr;
    bool deletes_original = false;     // false for a kept HEIC original's JPEG
    bool done_before = false;          // an earlier, interrupted run already put it in place
    bool own_spelling = false;         // the final name is the original's own name in other case
    std::optional<std::string> aside;  // the original's temporary name while its copy moves in
    enum class State { pending, promoted, failed } state = State::pending;
};

FinalizeResult finalize_run(const std::filesystem::path& folder,
                            const std::vector<RenamePair>& copied_pairs,
                            const std::vector<std::string>& junk,
                            const std::filesystem::path& log_path,
                            const NameSet& kept_heic_originals, bool english,
                            const RenameStamp& stamp, const FileOpHook& before_op,
                            const std::function<bool()>& stop, bool record_written) {
    const auto step = [&](std::string_view what) {
        if (before_op)
            before_op(what);
    };
    FinalizeResult result;
    std::string lines;
    bool has_record = record_written;
    // Asked before each file. A stop leaves the folder as a kill at that point would: with its
    // record, which the next opening finishes (and logs what was done); without one, the lines
    // of what was done go to the log now.
    const auto halt_here = [&] {
        result.stopped = true;
        result.finishes_at_next_open = has_record;
        if (!has_record)
            append_log(log_path, lines);
    };
    const auto stopping = [&] {
        if (!stop || !stop())
            return false;
        halt_here();
        return true;
    };
    const auto copy_folder = find_language_folder(folder, kCopyFolderNames, english);
    const std::string copy_name = copy_folder.filename().string();
    FolderDurability durability;
    FolderMaker folders(folder);

    // Which copies may take their original's place: those that exist, have the original's size
    // (same extension) and are on disk. The others leave their original alone.
    std::vector<Promotion> promotions;
    std::vector<const RenamePair*> kept;
    // Finishing an interrupted run: the final names whose copies have left the copy folder.
    NameSet promoted_before;
    if (record_written)
        for (const auto& pair : copied_pairs)
            if (!fs::exists_no_follow(join_relative_path(copy_folder, pair.new_name)))
                promoted_before.insert(pair.new_name);
    // The record comes before the first point where the run may stop, the checking pass
    // included: a run stopped or killed anywhere is then finished by the folder's next opening,
    // never left looking done with nothing done. (Checking changes nothing, so a record written
    // before it describes the same folder as one written after it.)
    if (!record_written && (!copied_pairs.empty() || !junk.empty())) {
        FinalizeRecord record{copied_pairs, junk, {}, english};
        record.kept_heic_originals.assign(kept_heic_originals.begin(), kept_heic_originals.end());
        has_record = write_finalize_record(folder, record).has_value();
        // From here the finalise's own record carries the copies: the copy run's no longer
        // names copies waiting for review, and no later copy run takes them as its own.
        if (has_record)
            remove_copy_run_record(folder);
    }
    for (const auto& pair : copied_pairs) {
        if (stopping())
            return result;
        // A copy counts only inside the real copy folder: a link put at its name or at one of
        // its sub-folders since the run would make an outside file stand for the original.
        const std::string copy_path = copy_name + "/" + pair.new_name;
        // (A missing folder is a missing copy, which the steps below tell apart.)
        if (auto ok = check_folder_beneath(folder, folder_part(copy_path));
            !ok && ok.error().code != ENOENT) {
            result.errors.push_back(folder_issue(folders, OpKind::deleteSource, pair.old_name,
                                                 folder_part(copy_path), ok.error()));
            continue;
        }
        if (kept_heic_originals.contains(pair.old_name)) {
            kept.push_back(&pair);
            // An interrupted run may have promoted this JPEG already: it is in place.
            const bool done_before =
                record_written &&
                !fs::exists_no_follow(join_relative_path(copy_folder, pair.new_name)) &&
                fs::exists_no_follow(join_relative_path(folder, pair.new_name));
            promotions.push_back({&pair, false, done_before});
            continue;
        }
        const auto copy = join_relative_path(copy_folder, pair.new_name);
        auto original = join_relative_path(folder, pair.old_name);
        // An interrupted run may have stepped the original aside (its name may meanwhile hold
        // the copy of the original it exchanges names with).
        std::optional<std::string> aside = aside_name(pair.old_name);
        if (fs::exists_no_follow(join_relative_path(folder, *aside)))
            original = join_relative_path(folder, *aside);
        else
            aside.reset();
        const bool same_extension =
            extension_lower(pair.old_name) == extension_lower(pair.new_name);
        const auto copy_stat = fs::stat(copy, true);
        if (!copy_stat) {
            // An interrupted run may have promoted the copy and stopped before the original
            // went: the original may go once the final name holds exactly its bytes.
            const auto dest = join_relative_path(folder, pair.new_name);
            // The final name must be proved another file than the original: on a card that
            // folds case, or through a second mount, it may be the original itself.
            if (same_extension && fs::exists_no_follow(original) &&
                !fs::same_entry(original, dest) && fs::proved_other_file(dest, original) &&
                same_content(original, dest)) {
                promotions.push_back({&pair, true, true, false, aside});
                continue;
            }
            // An interrupted run may have promoted this copy: it is in place, not missing (the
            // run never logged it). Its original went, or, for a converted copy, which cannot
            // be checked against it, stays.
            if (record_written && fs::exists_no_follow(dest)) {
                // (Its original's name may hold the promoted copy of the file it made way for.)
                if (!fs::exists_no_follow(original) ||
                    (!aside && promoted_before.contains(pair.old_name))) {
                    ++result.promoted;
                    ++result.deleted_originals;
                    lines += log_line("promote", copy_name + "/" + pair.new_name, pair.new_name);
                    lines += log_line("delete", pair.old_name, std::nullopt);
                    continue;
                }
                if (!same_extension) {
                    ++result.promoted;
                    lines += log_line("promote", copy_name + "/" + pair.new_name, pair.new_name);
                    result.errors.push_back(
                        {issue::OriginalKept{}, pair.old_name, OpKind::deleteSource});
                    continue;
                }
            }
            result.errors.push_back({issue::CopyNotFound{}, pair.old_name, OpKind::deleteSource});
            continue;
        }
        if (same_extension) {
            const auto original_stat = fs::stat(original, true);
            if (original_stat && original_stat->size != copy_stat->size) {
                result.errors.push_back(
                    {issue::CopySizeDiffers{}, pair.old_name, OpKind::deleteSource});
                continue;
            }
            // An original edited in place, or a copy replaced, since the run: only a copy that
            // still holds the original's bytes may stand for it.
            if (original_stat && !same_content(original, copy)) {
                result.errors.push_back(
                    {issue::CopyContentDiffers{}, pair.old_name, OpKind::deleteSource});
                continue;
            }
        }
        if (auto r = fs::sync_path(copy); !r) {
            result.errors.push_back(op_error(OpKind::deleteSource, pair.old_name, r.error()));
            continue;
        }
        promotions.push_back({&pair, true, false, false, aside});
    }

    // Companions set aside, always into the current language's folder.
    for (const auto& entry : junk) {
        if (stopping())
            return result;
        const std::string target = live_photo_original_target(entry, english);
        if (auto r = folders.make_parent_of(target); !r) {
            result.errors.push_back(
                folder_issue(folders, OpKind::move, entry, folder_part(target), r.error()));
            continue;
        }
        step("move");
        if (auto r = folders.rename(entry, target, true); !r) {
            result.errors.push_back(op_error(OpKind::move, entry, r.error()));
            continue;
        }
        ++result.moved;
        result.moved_names.push_back(entry);
        lines += log_line("move", entry, target);
    }

    // A copy moves in only where nothing is; an original goes only once its copy is in place
    // under the final name and that is on disk. When the final name is another original of the
    // run (renames in a chain), the copy waits until that original has gone. A copy whose name
    // stays taken keeps its original, and the summary says so.
    std::unordered_map<std::string_view, std::size_t> going;  // old name -> promotion
    std::unordered_multimap<std::string, std::size_t> going_by_key;
    for (std::size_t i = 0; i < promotions.size(); ++i) {
        if (!promotions[i].deletes_original)
            continue;
        going.emplace(promotions[i].pair->old_name, i);
        going_by_key.emplace(name_key(promotions[i].pair->old_name), i);
    }
    // The promotion whose original occupies `dest`, if any.
    const auto occupant = [&](std::size_t self, const std::string& name,
                              const std::filesystem::path& dest) -> std::optional<std::size_t> {
        if (const auto it = going.find(name); it != going.end() && it->second != self)
            return it->second;
        const auto [lo, hi] = going_by_key.equal_range(name_key(name));
        for (auto it = lo; it != hi; ++it)
            if (it->second != self &&
                fs::same_entry(join_relative_path(folder, promotions[it->second].pair->old_name),
                               dest))
                return it->second;
        return std::nullopt;
    };
    const auto keep_original = [&](Promotion& p) {
        p.state = Promotion::State::failed;
        if (p.deletes_original)
            result.errors.push_back(
                {issue::OriginalKept{}, p.pair->old_name, OpKind::deleteSource});
    };

    std::unordered_map<std::size_t, std::vector<std::size_t>> waiting;  // original -> copies
    std::vector<std::size_t> round;
    for (std::size_t i = 0; i < promotions.size(); ++i) {
        const std::string& name = promotions[i].pair->new_name;
        const auto dest = join_relative_path(folder, name);
        if (promotions[i].done_before || !fs::exists_no_follow(dest)) {
            round.push_back(i);
        } else if (promotions[i].deletes_original &&
                   fs::same_entry(join_relative_path(folder, promotions[i].pair->old_name), dest)) {
            // A case-folding card: the final name differs from the original's only in case.
            promotions[i].own_spelling = true;
            round.push_back(i);
        } else if (const auto q = occupant(i, name, dest)) {
            waiting[*q].push_back(i);
        } else {
            result.errors.push_back({issue::ExistsInFolder{}, name, OpKind::promote});
            keep_original(promotions[i]);
        }
    }

    // The original steps aside under a temporary name (which the next folder open gives back if
    // a crash comes between) so that a copy can take the name it holds; it goes once its own
    // copy is in place, like any original.
    const auto step_aside = [&](Promotion& p) -> FileResult {
        std::string aside = aside_name(p.pair->old_name);
        step("aside");
        if (auto r = folders.rename(p.pair->old_name, aside, false); !r)
            return r;
        p.aside = std::move(aside);
        return {};
    };

    while (true) {
        while (!round.empty()) {
            std::vector<std::size_t> placed;
            // A stop waits until the originals of the copies already in place have gone: the
            // next opening cannot prove a converted copy stands for its original, so a stop
            // between the two would leave that original beside its JPEG for good.
            bool halt = false;
            for (const std::size_t i : round) {
                if (stop && stop()) {
                    halt = true;
                    break;
                }
                Promotion& p = promotions[i];
                const std::string& name = p.pair->new_name;
                if (p.done_before) {
                    // The interrupted run never logged it: its lines are written at the end.
                    p.state = Promotion::State::promoted;
                    ++result.promoted;
                    lines += log_line("promote", copy_name + "/" + name, name);
                    placed.push_back(i);
                    continue;
                }
                const auto dest = join_relative_path(folder, name);
                if (p.own_spelling && !p.aside) {
                    if (auto r = step_aside(p); !r) {
                        result.errors.push_back(op_error(OpKind::promote, name, r.error()));
                        keep_original(p);
                        continue;
                    }
                }
                const auto put_back = [&] {
                    if (p.aside)
                        (void)folders.rename(*p.aside, p.pair->old_name, false);
                };
                if (p.own_spelling ? fs::name_resolves(dest) : fs::exists_no_follow(dest)) {
                    put_back();
                    result.errors.push_back({issue::ExistsInFolder{}, name, OpKind::promote});
                    keep_original(p);
                    continue;
                }
                // The copy and its final place, each through a handle of its folder opened beneath
                // the chosen folder: a folder swapped for a link since the checks above stops
                // the promotion instead of sending the copy out of the folder.
                auto place = folders.entry(name, true);
                if (!place) {
                    put_back();
                    result.errors.push_back(folder_issue(folders, OpKind::promote, name,
                                                         folder_part(name), place.error()));
                    keep_original(p);
                    continue;
                }
                const std::string copy_path = copy_name + "/" + name;
                auto from = folders.entry(copy_path);
                if (!from) {
                    put_back();
                    result.errors.push_back(folder_issue(folders, OpKind::promote, name,
                                                         folder_part(copy_path), from.error()));
                    keep_original(p);
                    continue;
                }
                step("promote");
                // The original's own spelling was just freed, as the driver confirms; the kernel's
                // cache may still answer for the name, so the rename cannot ask it to be free.
                FileResult promoted;
                if (!p.own_spelling)
                    promoted = rename_no_overwrite(*from, *place);
                else if (auto r =
                             fs::rename_replace_at(from->dir, from->name, place->dir, place->name);
                         !r)
                    promoted = std::unexpected(file_error(r.error()));
                if (auto r = promoted; !r) {
                    put_back();
                    result.errors.push_back(op_error(OpKind::promote, name, r.error()));
                    keep_original(p);
                    continue;
                }
                durability.forget(dest.parent_path());
                p.state = Promotion::State::promoted;
                ++result.promoted;
                lines += log_line("promote", copy_name + "/" + name, name);
                placed.push_back(i);
            }

            std::vector<std::size_t> next;
            for (const std::size_t i : placed) {
                Promotion& p = promotions[i];
                if (!p.deletes_original)
                    continue;
                const auto dest_dir = join_relative_path(folder, p.pair->new_name).parent_path();
                if (auto r = durability.ensure(dest_dir); !r) {
                    result.errors.push_back(
                        op_error(OpKind::deleteSource, p.pair->old_name, r.error()));
                    continue;
                }
                step("delete");
                if (auto r = folders.unlink(p.aside ? *p.aside : p.pair->old_name); !r) {
                    result.errors.push_back(
                        op_error(OpKind::deleteSource, p.pair->old_name, r.error()));
                    continue;
                }
                ++result.deleted_originals;
                lines += log_line("delete", p.pair->old_name, std::nullopt);
                if (const auto w = waiting.find(i); w != waiting.end())
                    next.insert(next.end(), w->second.begin(), w->second.end());
            }
            if (halt) {
                halt_here();
                return result;
            }
            round = std::move(next);
        }
        // Names that exchange places (a swap, or a longer cycle) wait on each other for good: one
        // original of the cycle steps aside, which frees the name its partner's copy waits for.
        std::optional<std::size_t> freed;
        for (std::size_t q = 0; q < promotions.size() && !freed; ++q) {
            Promotion& owner = promotions[q];
            const auto w = waiting.find(q);
            if (owner.state != Promotion::State::pending || owner.aside || w == waiting.end() ||
                w->second.empty() ||
                promotions[w->second.front()].state != Promotion::State::pending)
                continue;
            if (stopping())
                return result;
            if (!step_aside(owner))
                continue;
            freed = w->second.front();
            w->second.erase(w->second.begin());
        }
        if (!freed)
            break;
        round = {*freed};
    }
    // Copies still waiting: their original's place never came free (it stayed, or a cycle's
    // original could not step aside).
    for (Promotion& p : promotions) {
        if (p.state != Promotion::State::pending)
            continue;
        if (p.aside)  // back under its own name, which nothing took
            (void)folders.rename(*p.aside, p.pair->old_name, false);
        result.errors.push_back({issue::ExistsInFolder{}, p.pair->new_name, OpKind::promote});
        keep_original(p);
    }

    // Kept HEIC originals take their JPEG's name with their own extension.
    std::vector<std::string> promotion_names;
    for (const Promotion& p : promotions)
        promotion_names.push_back(p.pair->new_name);
    const NameSet reserved(promotion_names.begin(), promotion_names.end());
    for (const RenamePair* pair : kept) {
        if (stopping())
            return result;
        const auto dot = find_extension(pair->new_name);
        const std::string_view stem = dot ? std::string_view(pair->new_name).substr(0, *dot)
                                          : std::string_view(pair->new_name);
        const std::string first = fmt::format("{}.{}", stem, extension_lower(pair->old_name));
        const std::string chosen =
            is_name_taken(reserved, folder, first)
                ? first_free_duplicate(first,
                                       [&](const std::string& candidate) {
                                           return is_name_taken(reserved, folder, candidate);
                                       })
                : first;
        auto target = folders.entry(chosen, true);
        if (!target) {
            result.errors.push_back(folder_issue(folders, OpKind::rename, pair->old_name,
                                                 folder_part(chosen), target.error()));
            continue;
        }
        step("rename");
        auto source = folders.entry(pair->old_name);
        if (!source) {
            result.errors.push_back(op_error(OpKind::rename, pair->old_name, source.error()));
            continue;
        }
        if (auto r = rename_no_overwrite(*source, *target); !r) {
            result.errors.push_back(op_error(OpKind::rename, pair->old_name, r.error()));
            continue;
        }
        stamp.write_renamed_stamp(target->path());
        ++result.promoted;
        lines += log_line("rename", pair->old_name, chosen);
    }

    step("remove folders");
    remove_emptied_folders(folders, copy_name, promotion_names);
    folders.remove_if_empty(copy_name);
    append_log(log_path, lines);
    if (has_record)
        remove_finalize_record(folder);
    return result;
}

}  // namespace

FinalizeResult finalize_copy(const std::filesystem::path& folder,
                             const std::vector<RenamePair>& copied_pairs,
                             const std::vector<std::string>& junk,
                             const std::filesystem::path& log_path,
                             const NameSet& kept_heic_originals, bool english,
                             const RenameStamp& stamp, const FileOpHook& before_op,
                             const std::function<bool()>& stop) {
    return finalize_run(folder, copied_pairs, junk, log_path, kept_heic_originals, english, stamp,
                        before_op, stop, false);
}

std::optional<FinalizeResult> complete_interrupted_finalize(const std::filesystem::path& folder,
                                                            const RenameStamp& stamp,
                                                            const FileOpHook& before_op,
                                                            const std::function<bool()>& stop) {
    const auto record = read_finalize_record(folder);
    if (!record)
        return std::nullopt;
    // What the interrupted run already moved or renamed is done; only what is still in place
    // is handed on.
    const auto present = [&](const std::string& name) {
        return fs::exists_no_follow(join_relative_path(folder, name));
    };
    std::vector<std::string> junk;
    std::uint64_t moved_before = 0;
    for (const std::string& entry : record->junk) {
        if (present(entry))
            junk.push_back(entry);
        else if (present(live_photo_original_target(entry, record->english)))
            ++moved_before;
    }
    NameSet kept;
    NameSet kept_done;
    for (const std::string& entry : record->kept_heic_originals)
        (present(entry) ? kept : kept_done).insert(entry);
    std::vector<RenamePair> pairs;
    // A kept HEIC original that has its new name went last, after its JPEG: both are done.
    std::uint64_t promoted_before = 0;
    const auto copy_folder = find_language_folder(folder, kCopyFolderNames, record->english);
    for (const RenamePair& pair : record->copied_pairs) {
        if (!kept_done.contains(pair.old_name))
            pairs.push_back(pair);
        else if (!fs::exists_no_follow(join_relative_path(copy_folder, pair.new_name)))
            promoted_before += 2;
    }
    FinalizeResult result = finalize_run(folder, pairs, junk, folder / std::string(kRenameLogName),
                                         kept, record->english, stamp, before_op, stop, true);
    result.promoted += promoted_before;
    result.moved += moved_before;
    return result;
}

}  // namespace qvx
