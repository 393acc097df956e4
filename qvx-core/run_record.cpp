/*
 * Keeps a journal of a run in the folder it works on, and rebuilds from it how far the run got.
 * Writing starts with the encoded plan; intents and ends of steps follow, each naming a file by
 * its index in that plan. Reading replays those entries into a RunProgress, then asks the disk
 * about steps whose end is not written. The resulting progress drives what comes next: writing
 * marks left undone and moving files out of their temporary names. The order of files in the plan
 * (deletions, set-asides, renames) is shared by the identities, the pending intents and the slots,
 * so it must stay the same throughout.
 */
#include "qvx-core/run_record.hpp"

#include <algorithm>
#include <unordered_set>

#include "qvx-core/apply.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"

namespace qvx {

namespace {

// These numbers are stored in the record, so changing one makes records already on a disk read
// differently. New kinds need new numbers; the reader skips kinds it does not know.
enum Entry : std::uint8_t {
    kPlan = 1,
    kMarks = 2,
    kIntent = 3,
    kDone = 4,
    kFolders = 5,
    kStopped = 6,
    kTold = 7,
    kEnded = 8,
};

std::filesystem::path record_path(const std::filesystem::path& folder) {
    return folder / std::string(kRunRecordName);
}

// The field order is the format, and `decode_plan` must read it in the same order. The three flags
// share one number: copy mode with `delete_converted` gives 1 + 4 = 5. A rename without an entry
// in `convert` is written as not converted.
std::string encode_plan(const RunPlan& plan) {
    RecordOut out;
    out.number((plan.copy_mode ? 1 : 0) | (plan.english ? 2 : 0) | (plan.delete_converted ? 4 : 0));
    out.number(plan.missing);
    out.names(plan.existing_to_delete);
    out.names(plan.incoming_to_delete);
    out.names(plan.junk);
    out.number(plan.renames.size());
    for (std::size_t i = 0; i < plan.renames.size(); ++i)
        out.bytes(plan.renames[i].old_name)
            .bytes(plan.renames[i].new_name)
            .number(i < plan.convert.size() && plan.convert[i] ? 1 : 0);
    out.number(plan.ids.size());
    for (const auto& id : plan.ids)
        put_source_id(out, id);
    return out.text();
}

// Reads the fields `encode_plan` wrote. A failed read yields a default value and the failure is
// checked once at the end, so nothing read here may be acted on before that check.
std::optional<RunPlan> decode_plan(std::string_view text) {
    RecordIn in(text);
    RunPlan plan;
    const auto flags = in.number().value_or(0);
    plan.copy_mode = (flags & 1) != 0;
    plan.english = (flags & 2) != 0;
    plan.delete_converted = (flags & 4) != 0;
    plan.missing = in.number().value_or(0);
    in.names(plan.existing_to_delete);
    in.names(plan.incoming_to_delete);
    in.names(plan.junk);
    const auto renames = in.number().value_or(0);
    // Testing `in.ok()` on each round ends the loop at the first failed read, so a damaged count
    // cannot keep it adding empty renames.
    for (std::uint64_t i = 0; i < renames && in.ok(); ++i) {
        auto old_name = in.bytes().value_or(std::string());
        plan.renames.push_back({std::move(old_name), in.bytes().value_or(std::string())});
        plan.convert.push_back(in.number().value_or(0) != 0);
    }
    // The number of identities is not compared with the number of files, which is why later
    // lookups check the slot against `ids.size()` first.
    const auto ids = in.number().value_or(0);
    for (std::uint64_t i = 0; i < ids && in.ok(); ++i)
        plan.ids.push_back(read_source_id(in));
    // Bytes left over refuse the plan just as a failed read does.
    if (!in.ok() || !in.at_end())
        return std::nullopt;
    // Every name must stay inside the folder, whatever was done to the record.
    const auto safe = [](const std::string& name) { return is_safe_relative_path(name); };
    for (const auto* names : {&plan.existing_to_delete, &plan.incoming_to_delete, &plan.junk})
        if (!std::all_of(names->begin(), names->end(), safe))
            return std::nullopt;
    for (const auto& pair : plan.renames)
        if (!safe(pair.old_name) || !safe(pair.new_name))
            return std::nullopt;
    return plan;
}

// Where the disk shows the file of rename `i` (not a conversion): under its new name, its
// temporary one or its old one, the name holding that very file; none when no name does.
std::optional<RunProgress::At> locate(const std::filesystem::path& folder, const RunProgress& p,
                                      std::size_t i) {
    using At = RunProgress::At;
    const RenamePair& pair = p.plan.renames[i];
    // Identities follow the plan's file order: with 2 deletions and 3 set-asides, rename 1 has
    // slot 2 + 3 + 1 = 6.
    const std::size_t slot = p.removed.size() + p.set_aside.size() + i;
    const std::optional<SourceId> id = slot < p.plan.ids.size() ? p.plan.ids[slot] : std::nullopt;
    const std::string temporary = temporary_rename_name(pair.old_name);
    if (!id) {  // known by names alone
        if (name_here(folder, temporary))
            return At::temporary;
        if (name_moved(folder, pair.old_name, pair.new_name))
            return At::new_name;
        if (name_here(folder, pair.old_name))
            return At::old_name;
        return std::nullopt;
    }
    const auto is = [&](const std::string& name, bool moved) {
        return is_source(*id, join_relative_path(folder, name), moved, p.same_disk);
    };
    // Unmoved, it has its time too: looked at first, so that a photo of the same size now under
    // its old name (a chain) is not taken for it where inode numbers do not tell.
    if (is(pair.old_name, false))
        return At::old_name;
    // From here on the names are tested as holding a moved file, the temporary one before the
    // final one.
    if (is(temporary, true))
        return At::temporary;
    if (is(pair.new_name, true))
        return At::new_name;
    // The old name gets a second look under the test for a moved file: one that went aside and
    // came back may not pass the first test.
    if (is(pair.old_name, true))
        return At::old_name;
    return std::nullopt;
}

// Where the disk says the operation `step` on `index` stands: true when it took place.
bool took_place(const std::filesystem::path& folder, const RunProgress& p, RunStep step,
                std::size_t index, std::string_view name) {
    // Answers from the disk alone, so a true result says how the names stand, not that the run
    // caused it. Callers first make sure the step was meant or may have been reached.
    const RunPlan& plan = p.plan;
    const auto deletions = plan.existing_to_delete.size();
    // One index runs over both deletion lists: with 2 existing files, index 3 is the second
    // incoming one.
    if (step == RunStep::remove) {
        // Gone, or another file at its name since (a file of the run moved in).
        const std::string& file = index < deletions ? plan.existing_to_delete[index]
                                                    : plan.incoming_to_delete[index - deletions];
        const auto id = index < plan.ids.size() ? plan.ids[index] : std::nullopt;
        if (!name_here(folder, file))
            return true;
        // Without an identity, a file still at the name counts as not deleted.
        return id && !is_source(*id, join_relative_path(folder, file), true, p.same_disk);
    }
    if (step == RunStep::set_aside)
        return name_moved(folder, plan.junk[index],
                          live_photo_original_target(plan.junk[index], plan.english));
    const RenamePair& pair = plan.renames[index];
    const std::string temporary = temporary_rename_name(pair.old_name);
    switch (step) {
        case RunStep::aside:
            return name_moved(folder, pair.old_name, temporary);
        case RunStep::straight:
            return name_moved(folder, pair.old_name, pair.new_name);
        case RunStep::place:
            return name_moved(folder, temporary, pair.new_name);
        case RunStep::back:
            return name_moved(folder, temporary, pair.old_name);
        case RunStep::name:
            return name_moved(folder, pair.old_name, name);
        case RunStep::make:
            return name_here(folder, pair.new_name);
        // A drop deletes the original under the name it took in the `name` step, so
        // `chosen[index]` has to be filled in before this is asked.
        case RunStep::drop:
            return !name_here(folder, p.chosen[index]);
        default:
            return false;
    }
}

// Where the file of `step` on `index` stands among all the files of the plan (deletions, then
// set-asides, then renames); none when the plan has no such file.
std::optional<std::size_t> slot_of(const RunProgress& p, RunStep step, std::size_t index) {
    // Steps other than `remove` and `set_aside` all count as renames. With 2 deletions and 1
    // set-aside, rename 0 gets slot 3. The index may come straight from a record, so it is checked
    // against its own list; otherwise it could land on a file of the next one.
    const bool removal = step == RunStep::remove;
    const bool aside = step == RunStep::set_aside;
    const std::size_t before = removal ? 0 : p.removed.size() + (aside ? 0 : p.set_aside.size());
    const std::size_t files = removal ? p.removed.size()
                              : aside ? p.set_aside.size()
                                      : p.renames.size();
    if (index >= files)
        return std::nullopt;
    return before + index;
}

// Brings the progress up to date for one finished step. The index must have been checked already,
// as it is used directly as a subscript.
void apply_done(RunProgress& p, RunStep step, std::size_t index) {
    using At = RunProgress::At;
    // Where a renamed file stands once each step from `aside` on (in `RunStep`'s order) is done.
    constexpr At kAfter[] = {At::temporary, At::new_name, At::new_name, At::old_name,
                             At::named,     At::made,     At::dropped};
    if (step == RunStep::remove) {
        p.removed[index] = true;
    } else if (step == RunStep::set_aside) {
        p.set_aside[index] = true;
    } else {
        // Stays true after a `back` step, so a file at its old name again still counts as one the
        // run handled.
        p.touched[index] = true;
        // The table is indexed by distance from `aside`: `place` is 2 further on and gives
        // `new_name`. Adding or moving a `RunStep` in that range means changing the table with it.
        p.renames[index] =
            kAfter[static_cast<std::size_t>(step) - static_cast<std::size_t>(RunStep::aside)];
    }
}

}  // namespace

// Lists the folders the plan needs that do not exist yet, parents ahead of their children. It has
// to be asked before the run makes any, since those already there are left out.
std::vector<std::string> folders_to_make(const std::filesystem::path& folder,
                                         const ScanResult& lists, const ApplyOptions& options) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const auto need = [&](std::string_view name) {
        const std::string_view part = folder_part(name);
        // A folder part "2024/01" is tried as "2024", then as "2024/01". An empty part, a file
        // directly in the folder, skips the loop.
        for (std::size_t from = 0; !part.empty();) {
            const std::size_t slash = part.find('/', from);
            std::string prefix(part.substr(0, slash));
            // `seen` also remembers prefixes that exist, so the disk is asked once per prefix
            // however many files share it.
            if (seen.insert(prefix).second &&
                !fs::exists_no_follow(join_relative_path(folder, prefix)))
                out.push_back(std::move(prefix));
            if (slash == std::string_view::npos)
                break;
            from = slash + 1;
        }
    };
    for (const auto& pair : lists.renames)
        need(pair.new_name);
    for (const auto& name : lists.junk)
        need(live_photo_original_target(name, options.english));
    return out;
}

// Takes the plan down from the lists and options, together with the identity of each file under
// its current name. It must run before anything is moved or deleted, or the identities would
// describe other files or none.
RunPlan run_plan_of(const std::filesystem::path& folder, const ScanResult& lists,
                    const ApplyOptions& options) {
    RunPlan plan;
    plan.copy_mode = options.copy_mode;
    plan.english = options.english;
    plan.delete_converted = options.delete_converted;
    plan.existing_to_delete = options.existing_to_delete;
    plan.incoming_to_delete = options.incoming_to_delete;
    plan.junk = lists.junk;
    plan.renames = lists.renames;
    plan.missing = lists.missing.size();
    // Kept parallel to `renames`: entry i tells whether rename i is a conversion.
    for (const auto& pair : lists.renames)
        plan.convert.push_back(options.convert.contains(pair.old_name));
    const auto id = [&](const std::string& name) {
        return source_id_of(join_relative_path(folder, name));
    };
    // Identities are added in slot order: existing deletions, incoming deletions, set-asides and,
    // below, renames. Another order would tie them to the wrong files when the record is read.
    for (const auto* names : {&plan.existing_to_delete, &plan.incoming_to_delete, &plan.junk})
        for (const auto& name : *names)
            plan.ids.push_back(id(name));
    for (const auto& pair : plan.renames)
        plan.ids.push_back(id(pair.old_name));
    return plan;
}

// Gives back the lists a plan was made from, except the files counted in `missing`: the plan holds
// their number and not their names.
ScanResult run_lists(const RunPlan& plan) {
    ScanResult lists;
    lists.renames = plan.renames;
    lists.junk = plan.junk;
    return lists;
}

// Overwrites the options the plan carries and leaves the caller's other settings alone. `convert`
// is emptied first, so names from an earlier use do not linger. The plan needs a `convert` entry
// for each rename, as `run_plan_of` and `decode_plan` both provide.
void run_options(const RunPlan& plan, ApplyOptions& options) {
    options.existing_to_delete = plan.existing_to_delete;
    options.incoming_to_delete = plan.incoming_to_delete;
    options.convert = NameSet();
    for (std::size_t i = 0; i < plan.renames.size(); ++i)
        if (plan.convert[i])
            options.convert.insert(plan.renames[i].old_name);
    options.copy_mode = plan.copy_mode;
    options.delete_converted = plan.delete_converted;
    options.english = plan.english;
    options.sources_unmarked = false;
}

// A copy-mode run is never reported as finished here, whatever its steps show.
bool RunProgress::finished() const {
    if (plan.copy_mode)
        return false;
    if (std::find(removed.begin(), removed.end(), false) != removed.end() ||
        std::find(set_aside.begin(), set_aside.end(), false) != set_aside.end())
        return false;
    for (std::size_t i = 0; i < renames.size(); ++i) {
        const At at = renames[i];
        // A plain rename is finished at its new name. A conversion is finished once the original
        // is dropped, or once the new file is made if originals are to be kept.
        if (!plan.convert[i] ? at != At::new_name
                             : !(at == At::dropped || (at == At::made && !plan.delete_converted)))
            return false;
    }
    return true;
}

// Conversions end at `made` or `dropped`, so they are counted by `converted` and not here.
std::uint64_t RunProgress::renamed() const {
    return static_cast<std::uint64_t>(std::count(renames.begin(), renames.end(), At::new_name));
}

std::uint64_t RunProgress::converted() const {
    return static_cast<std::uint64_t>(std::count_if(
        renames.begin(), renames.end(), [](At at) { return at == At::made || at == At::dropped; }));
}

std::uint64_t RunProgress::moved() const {
    return static_cast<std::uint64_t>(std::count(set_aside.begin(), set_aside.end(), true));
}

// Rebuilds the progress in three passes: replay the entries, settle deletions and set-asides from
// the disk, then settle renames. An absent result means there is no record to act on. The call can
// itself remove a record that holds nothing but its plan.
std::optional<RunProgress> read_run_record(const std::filesystem::path& folder) {
    const auto read = read_job_record(record_path(folder), kPlan);
    // A record no run wrote (by hand, by another program) acts on nothing: the opening sets it
    // aside. One copied or restored is settled by the disk throughout (`may_have_acted`).
    if (!read || read->unidentified) {
        // Killed before it said what it is: no act can have followed; nothing to tell.
        if (read && read->plan_only())
            (void)remove_run_record(folder);
        return std::nullopt;
    }
    auto plan = decode_plan(read->entries.front().payload);
    if (!plan)
        return std::nullopt;
    RunProgress p;
    // The sizes are taken before the plan is moved into `p` below. Lists of the same kind of file
    // have the same length, so one index check by `slot_of` covers them together.
    p.removed.assign(plan->existing_to_delete.size() + plan->incoming_to_delete.size(), false);
    p.set_aside.assign(plan->junk.size(), false);
    p.renames.assign(plan->renames.size(), RunProgress::At::old_name);
    p.chosen.assign(plan->renames.size(), std::string());
    p.touched.assign(plan->renames.size(), false);
    p.plan = std::move(*plan);

    p.same_disk = read->same_disk;
    p.damaged = read->damaged_inside();

    // For each file (`slot_of`): the intent of its last operation whose end is not written.
    std::vector<std::optional<JobStep>> pending(p.removed.size() + p.set_aside.size() +
                                                p.renames.size());
    // Entry 0 is the plan, decoded above.
    for (std::size_t e = 1; e < read->entries.size(); ++e) {
        const JobEntry& entry = read->entries[e];
        RecordIn in(entry.payload);
        switch (entry.type) {
            case kMarks:
                // The flag tells an empty list of marks from a record that was cut before the
                // marks were written.
                if (in.names(p.stamped_before))
                    p.marks_known = true;
                break;
            case kIntent:
            case kDone: {
                p.told = false;  // acts after a telling: a later cut is told again
                auto step = read_job_step(entry.payload);
                // Step numbers beyond `drop`, the highest accepted, are ignored rather than cast
                // to a `RunStep` the code does not handle.
                if (!step || step->step > static_cast<std::uint64_t>(RunStep::drop))
                    break;
                const auto s = static_cast<RunStep>(step->step);
                const auto slot = slot_of(p, s, step->index);
                if (!slot)
                    break;
                if (entry.type == kIntent) {
                    // A `name` intent whose name leads out of the folder is not kept, so that name
                    // can reach neither `chosen` nor a later file operation.
                    if (s != RunStep::name || is_safe_relative_path(step->name))
                        pending[*slot] = std::move(*step);
                    break;
                }
                // The end of a step carries no name, so the name comes from the matching intent
                // and must be copied before the reset below.
                if (s == RunStep::name && pending[*slot] && pending[*slot]->step == step->step)
                    p.chosen[step->index] = pending[*slot]->name;
                pending[*slot].reset();
                apply_done(p, s, step->index);
                break;
            }
            case kFolders: {
                std::vector<std::string> made;
                // Several entries may list the same folder; the first mention keeps its place and
                // later ones are skipped.
                if (in.names(made))
                    for (auto& name : made)
                        if (is_safe_relative_path(name) &&
                            std::find(p.created_folders.begin(), p.created_folders.end(), name) ==
                                p.created_folders.end())
                            p.created_folders.push_back(std::move(name));
                break;
            }
            case kStopped: {
                RunCounts counts;
                // The same order as in `RunJournal::stopped`. If there are several such entries,
                // the last one stands.
                for (auto* field : {&counts.renamed, &counts.copied, &counts.converted,
                                    &counts.moved, &counts.errors})
                    *field = in.number().value_or(0);
                p.stopped = counts;
                break;
            }
            case kTold:
                p.told = true;
                break;
            case kEnded:
                p.ended = true;
                break;
            default:
                break;
        }
    }

    using At = RunProgress::At;
    // Asks the record whether a step may have happened although its intent was not read.
    const auto may = [&](RunStep step, std::size_t index) {
        return read->may_have_acted(static_cast<std::uint8_t>(step), index);
    };
    // Deletions and set-asides the record does not show ended: the names on the disk tell.
    const std::size_t deletions = p.removed.size();
    for (std::size_t d = 0; d < deletions; ++d)
        if (!p.removed[d] && (pending[d] || may(RunStep::remove, d)) &&
            took_place(folder, p, RunStep::remove, d, {}))
            p.removed[d] = true;
    for (std::size_t j = 0; j < p.set_aside.size(); ++j)
        if (!p.set_aside[j] && (pending[deletions + j] || may(RunStep::set_aside, j)) &&
            took_place(folder, p, RunStep::set_aside, j, {}))
            p.set_aside[j] = true;
    // Every rename the record does not show ended: the disk shows where its file is.
    const std::size_t first_rename = deletions + p.set_aside.size();
    for (std::size_t i = 0; i < p.renames.size(); ++i) {
        const auto& intent = pending[first_rename + i];
        if (p.plan.convert[i]) {
            // A conversion's steps: its last intent is settled by the names on the disk (its
            // name step's intent, which carries the name taken, is flushed before its act).
            At at = p.renames[i];
            if (intent) {
                const auto s = static_cast<RunStep>(intent->step);
                const bool took = took_place(folder, p, s, i, intent->name);
                // If the original did not take the intended name, `chosen` is cleared, so no later
                // step looks for a file there.
                if (s == RunStep::name)
                    p.chosen[i] = took ? intent->name : std::string();
                if (took) {
                    apply_done(p, s, i);
                    p.settled.push_back(i);
                }
                at = p.renames[i];
            }
            // Its name step's intent lost (a damaged record): the original found, as the
            // planned file, under the name the run gives it first, took that name.
            if (at == At::old_name && read->damaged_inside() > 0) {
                // The callback reports no name as taken, so the first choice comes back.
                const std::string slot_name =
                    heic_original_name(p.plan.renames[i], [](const std::string&) { return false; });
                const auto& id = first_rename + i < p.plan.ids.size() ? p.plan.ids[first_rename + i]
                                                                      : std::nullopt;
                // The name must differ from the old one, the old name must be free and the file
                // must match its identity. Together these keep an unrelated file at that name from
                // being taken for the original.
                if (slot_name != p.plan.renames[i].old_name && id &&
                    !name_here(folder, p.plan.renames[i].old_name) &&
                    is_source(*id, join_relative_path(folder, slot_name), true, p.same_disk)) {
                    p.chosen[i] = slot_name;
                    apply_done(p, RunStep::name, i);
                    p.settled.push_back(i);
                    at = At::named;
                }
            }
            // A step found done here can lead straight on to the next check: `named` becomes
            // `made`, and `made` may become `dropped`.
            if (at == At::named && may(RunStep::make, i) &&
                took_place(folder, p, RunStep::make, i, {}))
                apply_done(p, RunStep::make, i);
            // Without the name the original took there is no file to ask about, so the drop stays
            // unsettled.
            if (p.renames[i] == At::made && p.plan.delete_converted && !p.chosen[i].empty() &&
                may(RunStep::drop, i) && took_place(folder, p, RunStep::drop, i, {}))
                apply_done(p, RunStep::drop, i);
            continue;
        }
        if (p.renames[i] == At::new_name && !intent)
            continue;  // its end is written, and no later act of the run was meant
        if (!intent && !may(RunStep::aside, i) && !may(RunStep::straight, i) &&
            !may(RunStep::place, i) && !may(RunStep::back, i))
            continue;  // no act of the run reached it
        // From here the disk overrules the replayed entries.
        const auto at = locate(folder, p, i);
        if (!at) {
            // A file found nowhere is reported as lost only if the run had handled it or meant to.
            if (p.touched[i] || intent)
                p.lost.push_back(i);
            continue;
        }
        if (*at != At::old_name)
            p.touched[i] = true;
        // At its new name although the record lacks the end of that move: listing it lets
        // `settle_run_marks` write the mark it may not have received.
        if (*at == At::new_name && p.renames[i] != At::new_name)
            p.settled.push_back(i);
        p.renames[i] = *at;
    }
    return p;
}

// Writes the renamed mark on files whose last move was learned from the disk, so it needs the
// progress from `read_run_record`. Settled conversions at `made` or `dropped` match neither branch
// and are left as they are.
void settle_run_marks(const std::filesystem::path& folder, const RunProgress& run,
                      const RenameStamp& stamp) {
    for (const std::size_t i : run.settled) {
        if (run.renames[i] == RunProgress::At::new_name)
            stamp.write_renamed_stamp(join_relative_path(folder, run.plan.renames[i].new_name));
        else if (run.renames[i] == RunProgress::At::named)
            stamp.write_renamed_stamp(join_relative_path(folder, run.chosen[i]));
    }
}

// Moves files out of their temporary names: back to the old name if possible, otherwise on to the
// new one. If both moves fail, the file stays put and is reported as waiting. No move overwrites,
// so a file that has since taken either name is kept. `run` is updated along the way and matches
// the disk afterwards.
RunTemporaries give_back_run_temporaries(const std::filesystem::path& folder, RunProgress& run,
                                         const RenameStamp& stamp) {
    RunTemporaries out;
    for (std::size_t i = 0; i < run.renames.size(); ++i) {
        if (run.renames[i] != RunProgress::At::temporary)
            continue;
        const RenamePair& pair = run.plan.renames[i];
        const auto temporary = join_relative_path(folder, temporary_rename_name(pair.old_name));
        if (rename_no_overwrite(temporary, join_relative_path(folder, pair.old_name))) {
            run.renames[i] = RunProgress::At::old_name;
            out.back.push_back(pair.old_name);
        } else if (const auto target = join_relative_path(folder, pair.new_name);
                   rename_no_overwrite(temporary, target)) {
            // This completes the rename, so the file gets the mark. One given back does not.
            stamp.write_renamed_stamp(target);
            run.renames[i] = RunProgress::At::new_name;
            out.placed.push_back(pair.new_name);
        } else {
            out.waiting.push_back(temporary_rename_name(pair.old_name));
        }
    }
    // One sync after the loop covers the moves; its failure does not change the result.
    if (!out.back.empty() || !out.placed.empty())
        (void)fs::sync_path(folder);
    return out;
}

fs::Result<RunJournal> RunJournal::create(const std::filesystem::path& folder,
                                          const RunPlan& plan) {
    return journal_keeping<RunJournal>(
        JobRecordWriter::create(record_path(folder), kPlan, encode_plan(plan)));
}

// Continues the record already there, without writing a second plan.
fs::Result<RunJournal> RunJournal::reopen(const std::filesystem::path& folder) {
    return journal_keeping<RunJournal>(JobRecordWriter::reopen(record_path(folder)));
}

// Written even when the list is empty, since the reader takes the entry itself as proof that the
// marks are known.
void RunJournal::marks(const std::vector<std::string>& stamped_before) {
    put(kMarks, RecordOut().names(stamped_before).text());
    sync();  // before the first file is touched
}

// To be called before the step acts. Reading relies on it: an intent without an end sends the
// reader to the disk.
void RunJournal::intent(RunStep step, std::size_t index, std::string_view name) {
    ahead(static_cast<std::uint8_t>(step), index);
    const bool named = step == RunStep::name;
    put_step(kIntent, static_cast<std::uint64_t>(step), index,
             named ? std::optional(name) : std::nullopt);
    if (named)
        sync();  // the name a conversion's original takes is known from this entry alone
}

// Not synced: if this entry is lost, the intent and the names on the disk still settle the step.
void RunJournal::done(RunStep step, std::size_t index) {
    put_step(kDone, static_cast<std::uint64_t>(step), index);
}

// May be called more than once, as the reader merges the lists; an empty one writes nothing.
void RunJournal::folders(const std::vector<std::string>& created) {
    if (!created.empty())
        put(kFolders, RecordOut().names(created).text());
}

void RunJournal::stopped(const RunCounts& counts) {
    RecordOut out;
    for (const std::uint64_t count :
         {counts.renamed, counts.copied, counts.converted, counts.moved, counts.errors})
        out.number(count);
    put(kStopped, out.text());
    sync();
}

void RunJournal::ended() {
    put(kEnded, {});
    sync();
}

// True only when the entry was appended and synced. An intent or end written afterwards cancels it
// on reading, so a run that goes on and is cut again is told again.
bool mark_run_record_told(const std::filesystem::path& folder) {
    auto writer = JobRecordWriter::reopen(record_path(folder));
    return writer && writer->append(frame_entry(kTold, {})) && writer->sync();
}

bool remove_run_record(const std::filesystem::path& folder) {
    return remove_job_record(record_path(folder));
}

// Replaces a record set aside earlier. The result tells of the move alone; a failed sync is
// ignored.
bool set_run_record_aside(const std::filesystem::path& folder) {
    const bool moved =
        fs::rename_replace(record_path(folder), folder / std::string(kRunRecordAsideName))
            .has_value();
    (void)fs::sync_path(folder);
    return moved;
}

// A record that cannot be read as a plan, or belongs to a run that is not in copy mode, is not
// removed by the test here.
void remove_copy_run_record(const std::filesystem::path& folder) {
    if (const auto run = read_run_record(folder); run && run->plan.copy_mode)
        remove_run_record(folder);
}

// True when something other than a regular file stands at the record's name. If `stat` fails, as
// when nothing is there, the answer is false.
bool run_record_blocked(const std::filesystem::path& folder) {
    const auto st = fs::stat(record_path(folder), false);
    return st && st->type != fs::FileType::regular;
}

}  // namespace qvx
