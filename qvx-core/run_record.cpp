#include "qvx-core/run_record.hpp"

#include <algorithm>

#include "qvx-core/apply.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"

namespace qvx {

namespace {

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
    for (const auto& id : plan.ids) {
        if (id)
            out.number(1).number(id->size).number(static_cast<std::uint64_t>(id->modified_ns));
        else
            out.number(0);
    }
    return out.text();
}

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
    for (std::uint64_t i = 0; i < renames && in.ok(); ++i) {
        auto old_name = in.bytes().value_or(std::string());
        plan.renames.push_back({std::move(old_name), in.bytes().value_or(std::string())});
        plan.convert.push_back(in.number().value_or(0) != 0);
    }
    const auto ids = in.number().value_or(0);
    for (std::uint64_t i = 0; i < ids && in.ok(); ++i) {
        auto& id = plan.ids.emplace_back();
        if (in.number().value_or(0) != 0) {
            const auto size = in.number().value_or(0);
            id = SourceId{size, static_cast<std::int64_t>(in.number().value_or(0))};
        }
    }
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

// Where the disk says the operation `step` on `index` stands: true when it took place.
bool took_place(const std::filesystem::path& folder, const RunProgress& p, RunStep step,
                std::size_t index, std::string_view name) {
    const RunPlan& plan = p.plan;
    const auto deletions = plan.existing_to_delete.size();
    if (step == RunStep::remove)
        return !name_here(folder, index < deletions ? plan.existing_to_delete[index]
                                                    : plan.incoming_to_delete[index - deletions]);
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
        case RunStep::drop:
            return !name_here(folder, p.chosen[index]);
        default:
            return false;
    }
}

// Where the file of `step` on `index` stands among all the files of the plan (deletions, then
// set-asides, then renames); none when the plan has no such file.
std::optional<std::size_t> slot_of(const RunProgress& p, RunStep step, std::size_t index) {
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
        p.touched[index] = true;
        p.renames[index] =
            kAfter[static_cast<std::size_t>(step) - static_cast<std::size_t>(RunStep::aside)];
    }
}

}  // namespace

std::optional<SourceId> source_id_of(const std::filesystem::path& file) {
    const auto st = fs::stat(file, false);
    if (!st || st->type != fs::FileType::regular)
        return std::nullopt;
    return SourceId{st->size, st->times.modified_ns};
}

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
    for (const auto& pair : lists.renames)
        plan.convert.push_back(options.convert.contains(pair.old_name));
    const auto id = [&](const std::string& name) {
        return source_id_of(join_relative_path(folder, name));
    };
    for (const auto* names : {&plan.existing_to_delete, &plan.incoming_to_delete, &plan.junk})
        for (const auto& name : *names)
            plan.ids.push_back(id(name));
    for (const auto& pair : plan.renames)
        plan.ids.push_back(id(pair.old_name));
    return plan;
}

ScanResult run_lists(const RunPlan& plan) {
    ScanResult lists;
    lists.renames = plan.renames;
    lists.junk = plan.junk;
    return lists;
}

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

bool RunProgress::finished() const {
    if (plan.copy_mode)
        return false;
    if (std::find(removed.begin(), removed.end(), false) != removed.end() ||
        std::find(set_aside.begin(), set_aside.end(), false) != set_aside.end())
        return false;
    for (std::size_t i = 0; i < renames.size(); ++i) {
        const At at = renames[i];
        if (!plan.convert[i] ? at != At::new_name
                             : !(at == At::dropped || (at == At::made && !plan.delete_converted)))
            return false;
    }
    return true;
}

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

std::optional<RunProgress> read_run_record(const std::filesystem::path& folder) {
    const auto read = read_job_record(record_path(folder), kPlan);
    if (!read)
        return std::nullopt;
    auto plan = decode_plan(read->entries.front().payload);
    if (!plan)
        return std::nullopt;
    RunProgress p;
    p.removed.assign(plan->existing_to_delete.size() + plan->incoming_to_delete.size(), false);
    p.set_aside.assign(plan->junk.size(), false);
    p.renames.assign(plan->renames.size(), RunProgress::At::old_name);
    p.chosen.assign(plan->renames.size(), std::string());
    p.touched.assign(plan->renames.size(), false);
    p.plan = std::move(*plan);

    // For each file (`slot_of`): the intent of its one operation whose end is not written.
    std::vector<std::optional<JobStep>> pending(p.removed.size() + p.set_aside.size() +
                                                p.renames.size());
    for (std::size_t e = 1; e < read->entries.size(); ++e) {
        const JobEntry& entry = read->entries[e];
        RecordIn in(entry.payload);
        switch (entry.type) {
            case kMarks:
                if (in.names(p.stamped_before))
                    p.marks_known = true;
                break;
            case kIntent:
            case kDone: {
                auto step = read_job_step(entry.payload);
                if (!step || step->step > static_cast<std::uint64_t>(RunStep::drop))
                    break;
                const auto s = static_cast<RunStep>(step->step);
                const auto slot = slot_of(p, s, step->index);
                if (!slot)
                    break;
                if (entry.type == kIntent) {
                    if (s != RunStep::name || is_safe_relative_path(step->name))
                        pending[*slot] = std::move(*step);
                    break;
                }
                if (s == RunStep::name && pending[*slot] && pending[*slot]->step == step->step)
                    p.chosen[step->index] = pending[*slot]->name;
                pending[*slot].reset();
                apply_done(p, s, step->index);
                break;
            }
            case kFolders: {
                std::vector<std::string> made;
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

    // The one operation under way of each file: the names on the disk say whether it was done.
    const std::size_t first_rename = p.removed.size() + p.set_aside.size();
    for (std::size_t slot = 0; slot < pending.size(); ++slot) {
        if (!pending[slot])
            continue;
        const auto s = static_cast<RunStep>(pending[slot]->step);
        const std::size_t i = pending[slot]->index;
        const bool took = took_place(folder, p, s, i, pending[slot]->name);
        if (s == RunStep::name)
            p.chosen[i] = took ? pending[slot]->name : std::string();
        if (took)
            apply_done(p, s, i);
        if (took && slot >= first_rename)
            p.settled.push_back(i);
    }
    // A file the opening gave back from its temporary name is under its old name again.
    for (std::size_t i = 0; i < p.renames.size(); ++i)
        if (p.renames[i] == RunProgress::At::temporary &&
            name_moved(folder, temporary_rename_name(p.plan.renames[i].old_name),
                       p.plan.renames[i].old_name))
            p.renames[i] = RunProgress::At::old_name;
    return p;
}

fs::Result<RunJournal> RunJournal::create(const std::filesystem::path& folder,
                                          const RunPlan& plan) {
    return journal_keeping<RunJournal>(
        JobRecordWriter::create(record_path(folder), kPlan, encode_plan(plan)));
}

fs::Result<RunJournal> RunJournal::reopen(const std::filesystem::path& folder) {
    return journal_keeping<RunJournal>(JobRecordWriter::reopen(record_path(folder)));
}

void RunJournal::marks(const std::vector<std::string>& stamped_before) {
    put(kMarks, RecordOut().names(stamped_before).text());
    sync();  // before the first file is touched
}

void RunJournal::intent(RunStep step, std::size_t index, std::string_view name) {
    put_step(kIntent, static_cast<std::uint64_t>(step), index,
             step == RunStep::name ? std::optional(name) : std::nullopt);
}

void RunJournal::done(RunStep step, std::size_t index) {
    put_step(kDone, static_cast<std::uint64_t>(step), index);
}

void RunJournal::folders(const std::vector<std::string>& created) {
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

bool mark_run_record_told(const std::filesystem::path& folder) {
    auto writer = JobRecordWriter::reopen(record_path(folder));
    return writer && writer->append(frame_entry(kTold, {})) && writer->sync();
}

bool remove_run_record(const std::filesystem::path& folder) {
    return remove_job_record(record_path(folder));
}

void remove_copy_run_record(const std::filesystem::path& folder) {
    if (const auto run = read_run_record(folder); run && run->plan.copy_mode)
        remove_run_record(folder);
}

bool run_record_blocked(const std::filesystem::path& folder) {
    const auto st = fs::stat(record_path(folder), false);
    return st && st->type != fs::FileType::regular;
}

}  // namespace qvx
