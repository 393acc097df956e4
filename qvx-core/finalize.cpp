#include "qvx-core/finalize.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.hpp"
#include "platform/fs_beneath.hpp"
#include "platform/fs_identity.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/apply.hpp"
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

// One copy to move into the folder under its new name.
struct Promotion {
    std::size_t index = 0;  // in the plan's pairs
    const RenamePair* pair = nullptr;
    bool deletes_original = false;     // false for a kept HEIC original's JPEG
    bool done_before = false;          // an earlier, interrupted part already put it in place
    bool own_spelling = false;         // the final name is the original's own name in other case
    std::optional<std::string> aside;  // the original's temporary name while its copy moves in
    enum class State { pending, promoted, failed } state = State::pending;
};

// The log's line of a step done (none for a step aside and back).
std::string line_of(const FinalizeProgress& p, const FinalizeDone& d) {
    const FinalizePlan& plan = p.plan;
    if (d.step == FinalizeStep::move)
        return log_line("move", plan.junk[d.index],
                        live_photo_original_target(plan.junk[d.index], plan.english));
    const RenamePair& pair = plan.copied_pairs[d.index];
    switch (d.step) {
        case FinalizeStep::promote:
            return log_line("promote", plan.copy_folder + "/" + pair.new_name, pair.new_name);
        case FinalizeStep::remove:
            return log_line("delete", pair.old_name, std::nullopt);
        case FinalizeStep::name:
            return log_line("rename", pair.old_name, p.named[d.index]);
        default:
            return {};
    }
}

std::string lines_of(const FinalizeProgress& p, std::size_t from, std::size_t upto) {
    std::string lines;
    for (std::size_t k = from; k < upto; ++k)
        lines += line_of(p, p.done[k]);
    return lines;
}

std::uint64_t log_length(const std::filesystem::path& log_path) {
    const auto st = fs::stat(log_path, false);
    return st ? st->size : 0;
}

// Writes the lines of the steps done since the last lines written, once: the record says which
// steps they cover and the log's length before the append, then that they are written.
void log_done_steps(FinalizeJournal& journal, const std::filesystem::path& log_path,
                    const FileOpHook& before_op) {
    const FinalizeProgress& p = journal.progress();
    const std::size_t upto = p.done.size();
    if (p.logged >= upto)
        return;
    std::string text = lines_of(p, p.logged, upto);
    if (!text.empty()) {
        const bool bom = !fs::exists_no_follow(log_path);
        if (bom)
            text.insert(0, kUtf8Bom);
        journal.log_intent({upto, log_length(log_path), text.size(), bom});
        if (before_op)
            before_op("log");
        // Lines that cannot be written are lost, as every append error is; they are never
        // tried again.
        (void)fs::append_own_file(log_path, text, /*create=*/true);
    }
    journal.logged(upto);
}

// The lines of an append a kill may have cut: the log's length says how much of it took place.
// A log shorter than it was before (emptied, or saved anew) gets them all.
void finish_log_write(FinalizeJournal& journal, const std::filesystem::path& log_path) {
    const FinalizeProgress& p = journal.progress();
    const FinalizeLogWrite w = *p.log_under_way;
    std::string text = lines_of(p, p.logged, w.upto);
    if (w.bom)
        text.insert(0, kUtf8Bom);
    const std::uint64_t now = log_length(log_path);
    if (text.size() == w.length && now >= w.before && now < w.before + w.length)
        (void)fs::append_own_file(log_path, std::string_view(text).substr(now - w.before),
                                  /*create=*/true);
    else if (now < w.before || text.size() != w.length)
        append_log(log_path, lines_of(p, p.logged, w.upto));
    journal.logged(w.upto);
}

FinalizeResult finalize_run(const std::filesystem::path& folder, FinalizeJournal& journal,
                            const std::filesystem::path& log_path, const RenameStamp& stamp,
                            const FileOpHook& before_op, const std::function<bool()>& stop) {
    const auto step = [&](std::string_view what) {
        if (before_op)
            before_op(what);
    };
    const FinalizeProgress& progress = journal.progress();
    const FinalizePlan& plan = progress.plan;
    FinalizeResult result;
    // The counts cover the whole finalise, the parts an interrupted run did included.
    const auto count = [&] {
        result.promoted = 0;
        for (std::size_t i = 0; i < plan.copied_pairs.size(); ++i)
            result.promoted += (progress.promoted[i] ? 1 : 0) + (progress.named[i].empty() ? 0 : 1);
        result.deleted_originals = static_cast<std::uint64_t>(
            std::count(progress.removed.begin(), progress.removed.end(), true));
        result.moved_names.clear();
        for (std::size_t j = 0; j < plan.junk.size(); ++j)
            if (progress.moved[j])
                result.moved_names.push_back(plan.junk[j]);
        result.moved = result.moved_names.size();
    };
    // Asked before each file. A stop leaves the folder as a kill at that point would, its record
    // saying what is left, which the next opening finishes; the lines of what was done go to the
    // log now.
    const auto halt_here = [&] {
        result.stopped = true;
        log_done_steps(journal, log_path, before_op);
        journal.sync();
        result.finishes_at_next_open = journal.recorded();
        count();
    };
    const auto stopping = [&] {
        if (!stop || !stop())
            return false;
        halt_here();
        return true;
    };
    const std::string& copy_name = plan.copy_folder;
    // Folders flushed since they last changed: each is flushed once before an original whose
    // copy it holds goes, so that the copy survives a crash first.
    std::unordered_set<std::string> flushed;
    FolderMaker folders(folder);
    const NameSet kept_heic_originals(plan.kept_heic_originals.begin(),
                                      plan.kept_heic_originals.end());

    // Which copies may take their original's place: those that exist, have the original's size
    // (same extension) and are on disk. The others leave their original alone. A copy an
    // interrupted part promoted has its original go once it still holds that original's bytes.
    std::vector<Promotion> promotions;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < plan.copied_pairs.size(); ++i) {
        const RenamePair& pair = plan.copied_pairs[i];
        if (progress.removed[i])
            continue;
        if (stopping())
            return result;
        // A copy counts only inside the real copy folder: a link put at its name or at one of
        // its sub-folders since the run would make an outside file stand for the original.
        const std::string copy_path = copy_name + "/" + pair.new_name;
        // (A missing folder is a missing copy, which the steps below tell apart.)
        if (auto ok = check_folder_beneath(folder, folder_part(copy_path));
            !ok && ok.error().code != ENOENT && !progress.promoted[i]) {
            result.errors.push_back(folder_issue(folders, OpKind::deleteSource, pair.old_name,
                                                 folder_part(copy_path), ok.error()));
            continue;
        }
        if (kept_heic_originals.contains(pair.old_name)) {
            if (progress.named[i].empty())
                kept.push_back(i);
            promotions.push_back({i, &pair, false, progress.promoted[i]});
            continue;
        }
        const auto copy = join_relative_path(folder, copy_path);
        // (An original found under its temporary name alone stepped aside in an entry a damaged
        // record lost.)
        std::optional<std::string> aside = temporary_rename_name(pair.old_name);
        if (!progress.aside[i] && (!fs::exists_no_follow(join_relative_path(folder, *aside)) ||
                                   fs::exists_no_follow(join_relative_path(folder, pair.old_name))))
            aside.reset();
        const auto original = join_relative_path(folder, aside ? *aside : pair.old_name);
        const bool same_extension =
            extension_lower(pair.old_name) == extension_lower(pair.new_name);
        if (progress.promoted[i]) {
            // Its copy moved in before the original went: the original goes while the copy in
            // its place still holds its bytes (a converted copy cannot be compared).
            const auto dest = join_relative_path(folder, pair.new_name);
            if (same_extension && !same_content(original, dest)) {
                result.errors.push_back(
                    {issue::CopyContentDiffers{}, pair.old_name, OpKind::deleteSource});
                continue;
            }
            if (!fs::exists_no_follow(original))
                continue;  // nothing left to delete
            promotions.push_back({i, &pair, true, true, false, aside});
            continue;
        }
        const auto copy_stat = fs::stat(copy, true);
        if (!copy_stat) {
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
        promotions.push_back({i, &pair, true, false, false, aside});
    }

    // Companions set aside, always into the current language's folder.
    for (std::size_t j = 0; j < plan.junk.size(); ++j) {
        if (progress.moved[j])
            continue;
        if (stopping())
            return result;
        const std::string& entry = plan.junk[j];
        const std::string target = live_photo_original_target(entry, plan.english);
        if (auto r = folders.make_parent_of(target); !r) {
            result.errors.push_back(
                folder_issue(folders, OpKind::move, entry, folder_part(target), r.error()));
            continue;
        }
        journal.intent(FinalizeStep::move, j);
        step("move");
        if (auto r = folders.rename(entry, target, true); !r) {
            result.errors.push_back(op_error(OpKind::move, entry, r.error()));
            continue;
        }
        journal.done(FinalizeStep::move, j);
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
        std::string aside = temporary_rename_name(p.pair->old_name);
        journal.intent(FinalizeStep::aside, p.index);
        step("aside");
        if (auto r = folders.rename(p.pair->old_name, aside, false); !r)
            return r;
        journal.done(FinalizeStep::aside, p.index);
        p.aside = std::move(aside);
        return {};
    };
    // The copy stays out: its original goes back under its own name (which nothing took) and
    // is kept.
    const auto give_up = [&](Promotion& p, Issue why) {
        if (p.aside) {
            journal.intent(FinalizeStep::back, p.index);
            step("back");
            if (folders.rename(*p.aside, p.pair->old_name, false))
                journal.done(FinalizeStep::back, p.index);
        }
        result.errors.push_back(std::move(why));
        keep_original(p);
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
                    p.state = Promotion::State::promoted;
                    placed.push_back(i);
                    continue;
                }
                const auto dest = join_relative_path(folder, name);
                if (p.own_spelling && !p.aside) {
                    if (auto r = step_aside(p); !r) {
                        give_up(p, op_error(OpKind::promote, name, r.error()));
                        continue;
                    }
                }
                if (p.own_spelling ? fs::name_resolves(dest) : fs::exists_no_follow(dest)) {
                    give_up(p, {issue::ExistsInFolder{}, name, OpKind::promote});
                    continue;
                }
                // The copy and its final place, each through a handle of its folder opened beneath
                // the chosen folder: a folder swapped for a link since the checks above stops
                // the promotion instead of sending the copy out of the folder.
                auto place = folders.entry(name, true);
                if (!place) {
                    give_up(p, folder_issue(folders, OpKind::promote, name, folder_part(name),
                                            place.error()));
                    continue;
                }
                const std::string copy_path = copy_name + "/" + name;
                auto from = folders.entry(copy_path);
                if (!from) {
                    give_up(p, folder_issue(folders, OpKind::promote, name, folder_part(copy_path),
                                            from.error()));
                    continue;
                }
                journal.intent(FinalizeStep::promote, p.index);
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
                if (!promoted) {
                    give_up(p, op_error(OpKind::promote, name, promoted.error()));
                    continue;
                }
                journal.done(FinalizeStep::promote, p.index);
                flushed.erase(dest.parent_path().native());
                p.state = Promotion::State::promoted;
                placed.push_back(i);
            }

            std::vector<std::size_t> next;
            for (const std::size_t i : placed) {
                Promotion& p = promotions[i];
                if (!p.deletes_original)
                    continue;
                const auto dest_dir = join_relative_path(folder, p.pair->new_name).parent_path();
                if (!flushed.contains(dest_dir.native())) {
                    if (auto r = fs::sync_path(dest_dir); !r && r.error().code != EINVAL) {
                        result.errors.push_back(
                            op_error(OpKind::deleteSource, p.pair->old_name, r.error()));
                        continue;
                    }
                    flushed.insert(dest_dir.native());
                }
                journal.intent(FinalizeStep::remove, p.index);
                step("delete");
                if (auto r = folders.unlink(p.aside ? *p.aside : p.pair->old_name); !r) {
                    result.errors.push_back(
                        op_error(OpKind::deleteSource, p.pair->old_name, r.error()));
                    continue;
                }
                journal.done(FinalizeStep::remove, p.index);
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
    for (Promotion& p : promotions)
        if (p.state == Promotion::State::pending)
            give_up(p, {issue::ExistsInFolder{}, p.pair->new_name, OpKind::promote});

    // Kept HEIC originals take their JPEG's name with their own extension.
    NameSet reserved;
    for (const Promotion& p : promotions)
        reserved.insert(p.pair->new_name);
    for (const std::size_t i : kept) {
        const RenamePair* pair = &plan.copied_pairs[i];
        if (stopping())
            return result;
        const std::string chosen = heic_original_name(*pair, [&](const std::string& candidate) {
            return reserved.contains(candidate) ||
                   fs::exists_no_follow(join_relative_path(folder, candidate));
        });
        if (chosen == pair->old_name) {  // it has that name already, as a rename in place leaves it
            stamp.write_renamed_stamp(join_relative_path(folder, chosen));
            continue;
        }
        auto target = folders.entry(chosen, true);
        if (!target) {
            result.errors.push_back(folder_issue(folders, OpKind::rename, pair->old_name,
                                                 folder_part(chosen), target.error()));
            continue;
        }
        journal.intent(FinalizeStep::name, i, chosen);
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
        journal.done(FinalizeStep::name, i);
        stamp.write_renamed_stamp(target->path());
    }

    step("remove folders");
    std::vector<std::string> copy_names;
    for (const RenamePair& pair : plan.copied_pairs)
        copy_names.push_back(pair.new_name);
    remove_emptied_folders(folders, copy_name, copy_names);
    folders.remove_if_empty(copy_name);
    log_done_steps(journal, log_path, before_op);
    count();
    step("forget");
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
                             const std::function<bool()>& stop,
                             const std::function<void()>& before_entry) {
    FinalizePlan plan{copied_pairs, junk, {}, {}, english};
    plan.kept_heic_originals.assign(kept_heic_originals.begin(), kept_heic_originals.end());
    plan.copy_folder = find_language_folder(folder, kCopyFolderNames, english).filename().string();
    // Each copy as it stands now: a finalise cut short counts a promotion only where the file
    // under the new name is that very copy.
    for (const RenamePair& pair : copied_pairs)
        plan.copy_ids.push_back(
            fs::is_plain_relative(pair.new_name)
                ? source_id_of(join_relative_path(folder, plan.copy_folder + "/" + pair.new_name))
                : std::nullopt);
    // The record comes before the first point where the run may stop, the checking pass
    // included: a run stopped or killed anywhere is then finished by the folder's next opening,
    // never left looking done with nothing done.
    FinalizeJournal journal = FinalizeJournal::start(folder, std::move(plan));
    // From here the finalise's own record carries the copies: the copy run's no longer names
    // copies waiting for review, and no later copy run takes them as its own.
    if (journal.recorded())
        remove_copy_run_record(folder);
    journal.set_before_entry(before_entry);
    return finalize_run(folder, journal, log_path, stamp, before_op, stop);
}

std::optional<FinalizeResult> complete_interrupted_finalize(
    const std::filesystem::path& folder, const RenameStamp& stamp, const FileOpHook& before_op,
    const std::function<bool()>& stop, const std::function<void()>& before_entry) {
    auto progress = read_finalize_record(folder);
    if (!progress) {
        // A record whose plan cannot be read moves nothing; it is set aside and told, and the
        // opening's recovery gives every original it had hidden its visible name back.
        auto kept_as = set_unreadable_finalize_record_aside(folder);
        if (!kept_as)
            return std::nullopt;
        FinalizeResult told;
        told.errors.push_back({issue::RecordSetAside{*kept_as, false, true},
                               std::string(kFinalizeRecordName), OpKind::promote});
        told.record_set_aside = true;
        return told;
    }
    // The copy run's record, if a kill came before the finalise removed it, names nothing now.
    remove_copy_run_record(folder);
    // A kept original named before the cut may lack the mark that follows its rename.
    for (const std::string& named : progress->named)
        if (!named.empty())
            stamp.write_renamed_stamp(join_relative_path(folder, named));
    FinalizeJournal journal = FinalizeJournal::resume(folder, std::move(*progress));
    journal.set_before_entry(before_entry);
    const auto log_path = folder / std::string(kRenameLogName);
    if (journal.progress().log_under_way)
        finish_log_write(journal, log_path);
    return finalize_run(folder, journal, log_path, stamp, before_op, stop);
}

}  // namespace qvx
