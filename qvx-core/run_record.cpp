#include "qvx-core/run_record.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/fs_own.hpp"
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

// A record this large is no record of ours.
constexpr std::uint64_t kMaxRecordBytes = 1ULL << 31;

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
    const auto flags = in.number();
    const auto missing = in.number();
    if (!flags || !missing)
        return std::nullopt;
    plan.copy_mode = (*flags & 1) != 0;
    plan.english = (*flags & 2) != 0;
    plan.delete_converted = (*flags & 4) != 0;
    plan.missing = *missing;
    if (!in.names(plan.existing_to_delete) || !in.names(plan.incoming_to_delete) ||
        !in.names(plan.junk))
        return std::nullopt;
    const auto count = in.number();
    if (!count)
        return std::nullopt;
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto old_name = in.bytes();
        auto new_name = in.bytes();
        const auto convert = in.number();
        if (!old_name || !new_name || !convert)
            return std::nullopt;
        plan.renames.push_back({std::move(*old_name), std::move(*new_name)});
        plan.convert.push_back(*convert != 0);
    }
    const auto ids = in.number();
    if (!ids)
        return std::nullopt;
    for (std::uint64_t i = 0; i < *ids; ++i) {
        const auto present = in.number();
        if (!present)
            return std::nullopt;
        if (*present == 0) {
            plan.ids.emplace_back();
            continue;
        }
        const auto size = in.number();
        const auto modified = in.number();
        if (!size || !modified)
            return std::nullopt;
        plan.ids.push_back(SourceId{*size, static_cast<std::int64_t>(*modified)});
    }
    // Every name must stay inside the folder, whatever was done to the record.
    const auto safe = [](const std::string& name) { return is_safe_relative_path(name); };
    for (const auto* names : {&plan.existing_to_delete, &plan.incoming_to_delete, &plan.junk})
        if (!std::all_of(names->begin(), names->end(), safe))
            return std::nullopt;
    for (const auto& pair : plan.renames)
        if (!safe(pair.old_name) || !safe(pair.new_name))
            return std::nullopt;
    if (!in.at_end())
        return std::nullopt;
    return plan;
}

struct Pending {
    RunStep step;
    std::size_t index;
};

// Where the disk says the operation `step` on `index` stands: true when it took place.
bool took_place(const std::filesystem::path& folder, const RunProgress& p, RunStep step,
                std::size_t index, std::string_view name) {
    const auto here = [&](std::string_view relative) {
        return fs::exists_no_follow(join_relative_path(folder, relative));
    };
    const RunPlan& plan = p.plan;
    const auto deletions = plan.existing_to_delete.size();
    switch (step) {
        case RunStep::remove: {
            const auto& victim = index < deletions ? plan.existing_to_delete[index]
                                                   : plan.incoming_to_delete[index - deletions];
            return !here(victim);
        }
        case RunStep::set_aside:
            return !here(plan.junk[index]) &&
                   here(live_photo_original_target(plan.junk[index], plan.english));
        case RunStep::aside:
            return !here(plan.renames[index].old_name) &&
                   here(temporary_rename_name(plan.renames[index].old_name));
        case RunStep::straight:
            return !here(plan.renames[index].old_name) && here(plan.renames[index].new_name);
        case RunStep::place:
            return !here(temporary_rename_name(plan.renames[index].old_name)) &&
                   here(plan.renames[index].new_name);
        case RunStep::back:
            return !here(temporary_rename_name(plan.renames[index].old_name)) &&
                   here(plan.renames[index].old_name);
        case RunStep::name:
            return !here(plan.renames[index].old_name) && here(name);
        case RunStep::make:
            return here(plan.renames[index].new_name);
        case RunStep::drop:
            return !here(p.chosen[index]);
    }
    return false;
}

bool in_range(const RunProgress& p, RunStep step, std::size_t index) {
    switch (step) {
        case RunStep::remove:
            return index < p.removed.size();
        case RunStep::set_aside:
            return index < p.set_aside.size();
        default:
            return index < p.renames.size();
    }
}

void apply_done(RunProgress& p, RunStep step, std::size_t index) {
    using At = RunProgress::At;
    if (step != RunStep::remove && step != RunStep::set_aside)
        p.touched[index] = true;
    switch (step) {
        case RunStep::remove:
            p.removed[index] = true;
            return;
        case RunStep::set_aside:
            p.set_aside[index] = true;
            return;
        case RunStep::aside:
            p.renames[index] = At::temporary;
            return;
        case RunStep::straight:
        case RunStep::place:
            p.renames[index] = At::new_name;
            return;
        case RunStep::back:
            p.renames[index] = At::old_name;
            return;
        case RunStep::name:
            p.renames[index] = At::named;
            return;
        case RunStep::make:
            p.renames[index] = At::made;
            return;
        case RunStep::drop:
            p.renames[index] = At::dropped;
            return;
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
    plan.convert.reserve(lists.renames.size());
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
    return static_cast<std::uint64_t>(
        std::count_if(renames.begin(), renames.end(), [](At at) { return at == At::new_name; }));
}

std::uint64_t RunProgress::converted() const {
    return static_cast<std::uint64_t>(std::count_if(
        renames.begin(), renames.end(), [](At at) { return at == At::made || at == At::dropped; }));
}

std::uint64_t RunProgress::moved() const {
    return static_cast<std::uint64_t>(std::count(set_aside.begin(), set_aside.end(), true));
}

std::optional<RunProgress> read_run_record(const std::filesystem::path& folder) {
    auto bytes = fs::read_own_file(record_path(folder), kMaxRecordBytes);
    if (!bytes)
        return std::nullopt;
    JobRecordRead read = read_job_entries(*bytes);
    if (read.entries.empty() || read.entries.front().type != kPlan)
        return std::nullopt;
    auto plan = decode_plan(read.entries.front().payload);
    if (!plan)
        return std::nullopt;
    RunProgress p;
    p.removed.assign(plan->existing_to_delete.size() + plan->incoming_to_delete.size(), false);
    p.set_aside.assign(plan->junk.size(), false);
    p.renames.assign(plan->renames.size(), RunProgress::At::old_name);
    p.chosen.assign(plan->renames.size(), std::string());
    p.touched.assign(plan->renames.size(), false);
    p.plan = std::move(*plan);

    std::vector<std::optional<Pending>> pending_removed(p.removed.size());
    std::vector<std::optional<Pending>> pending_aside(p.set_aside.size());
    std::vector<std::optional<std::pair<Pending, std::string>>> pending(p.renames.size());
    for (std::size_t e = 1; e < read.entries.size(); ++e) {
        const JobEntry& entry = read.entries[e];
        RecordIn in(entry.payload);
        switch (entry.type) {
            case kMarks:
                if (in.names(p.stamped_before))
                    p.marks_known = true;
                break;
            case kIntent:
            case kDone: {
                const auto step = in.number();
                const auto index = in.number();
                if (!step || !index || *step > static_cast<std::uint64_t>(RunStep::drop))
                    break;
                const auto s = static_cast<RunStep>(*step);
                const auto i = static_cast<std::size_t>(*index);
                if (!in_range(p, s, i))
                    break;
                std::string name;
                if (entry.type == kIntent && s == RunStep::name) {
                    auto chosen = in.bytes();
                    if (!chosen || !is_safe_relative_path(*chosen))
                        break;
                    name = std::move(*chosen);
                }
                std::optional<Pending>* slot = s == RunStep::remove      ? &pending_removed[i]
                                               : s == RunStep::set_aside ? &pending_aside[i]
                                                                         : nullptr;
                if (entry.type == kIntent) {
                    if (slot)
                        *slot = Pending{s, i};
                    else
                        pending[i] = std::pair{Pending{s, i}, std::move(name)};
                    break;
                }
                if (slot) {
                    slot->reset();
                } else {
                    if (s == RunStep::name && pending[i] && pending[i]->first.step == s)
                        p.chosen[i] = pending[i]->second;
                    pending[i].reset();
                }
                apply_done(p, s, i);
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
    for (const auto* list : {&pending_removed, &pending_aside})
        for (const auto& slot : *list)
            if (slot && took_place(folder, p, slot->step, slot->index, {}))
                apply_done(p, slot->step, slot->index);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!pending[i])
            continue;
        const auto& [step, name] = *pending[i];
        if (step.step == RunStep::name)
            p.chosen[i] = name;
        if (took_place(folder, p, step.step, i, name)) {
            apply_done(p, step.step, i);
            p.settled.push_back(i);
        } else if (step.step == RunStep::name) {
            p.chosen[i].clear();
        }
    }
    // A file the opening gave back from its temporary name is under its old name again.
    for (std::size_t i = 0; i < p.renames.size(); ++i)
        if (p.renames[i] == RunProgress::At::temporary &&
            !fs::exists_no_follow(
                join_relative_path(folder, temporary_rename_name(p.plan.renames[i].old_name))) &&
            fs::exists_no_follow(join_relative_path(folder, p.plan.renames[i].old_name)))
            p.renames[i] = RunProgress::At::old_name;
    return p;
}

fs::Result<RunJournal> RunJournal::create(const std::filesystem::path& folder,
                                          const RunPlan& plan) {
    auto writer = JobRecordWriter::create(record_path(folder), kPlan, encode_plan(plan));
    if (!writer)
        return std::unexpected(writer.error());
    RunJournal out;
    out.keeper_ = JobRecordKeeper(std::move(*writer));
    return out;
}

fs::Result<RunJournal> RunJournal::reopen(const std::filesystem::path& folder) {
    auto writer = JobRecordWriter::reopen(record_path(folder));
    if (!writer)
        return std::unexpected(writer.error());
    RunJournal out;
    out.keeper_ = JobRecordKeeper(std::move(*writer));
    return out;
}

void RunJournal::sync() {
    keeper_.sync();
}

void RunJournal::marks(const std::vector<std::string>& stamped_before) {
    RecordOut out;
    out.names(stamped_before);
    put(kMarks, out.text());
    sync();  // before the first file is touched
}

void RunJournal::intent(RunStep step, std::size_t index, std::string_view name) {
    RecordOut out;
    out.number(static_cast<std::uint64_t>(step)).number(index);
    if (step == RunStep::name)
        out.bytes(name);
    put(kIntent, out.text());
}

void RunJournal::done(RunStep step, std::size_t index) {
    RecordOut out;
    out.number(static_cast<std::uint64_t>(step)).number(index);
    put(kDone, out.text());
}

void RunJournal::folders(const std::vector<std::string>& created) {
    RecordOut out;
    out.names(created);
    put(kFolders, out.text());
}

void RunJournal::stopped(const RunCounts& counts) {
    RecordOut out;
    out.number(counts.renamed)
        .number(counts.copied)
        .number(counts.converted)
        .number(counts.moved)
        .number(counts.errors);
    put(kStopped, out.text());
    sync();
}

void RunJournal::ended() {
    put(kEnded, {});
    sync();
}

bool mark_run_record_told(const std::filesystem::path& folder) {
    auto writer = JobRecordWriter::reopen(record_path(folder));
    return writer && writer->append(kTold, {}) && writer->sync();
}

bool remove_run_record(const std::filesystem::path& folder) {
    const auto path = record_path(folder);
    if (auto r = fs::unlink_file(path); !r && r.error().code != ENOENT)
        return false;
    (void)fs::sync_path(folder);
    return true;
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
