#include "qvx-core/finalize_record.hpp"

#include <algorithm>

#include "platform/fs_beneath.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/recovery.hpp"

namespace qvx {

namespace {

enum Entry : std::uint8_t {
    kPlan = 1,
    kIntent = 2,
    kDone = 3,
    kLogIntent = 4,
    kLogged = 5,
};

std::filesystem::path record_path(const std::filesystem::path& folder) {
    return folder / std::string(kFinalizeRecordName);
}

// The record sits in a folder anyone may have written to (a card, a shared drive): a name that
// could lead outside the folder makes the whole plan foreign, so nothing acts on it.
bool stays_inside(const FinalizePlan& plan) {
    for (const RenamePair& pair : plan.copied_pairs)
        if (!fs::is_plain_relative(pair.old_name) || !fs::is_plain_relative(pair.new_name))
            return false;
    for (const auto* names : {&plan.junk, &plan.kept_heic_originals})
        for (const std::string& name : *names)
            if (!fs::is_plain_relative(name))
                return false;
    return fs::is_plain_relative(plan.copy_folder) &&
           plan.copy_folder.find('/') == std::string::npos;
}

std::string encode_plan(const FinalizePlan& plan) {
    RecordOut out;
    out.number(plan.english ? 1 : 0).bytes(plan.copy_folder);
    out.pairs(plan.copied_pairs).names(plan.junk).names(plan.kept_heic_originals);
    out.number(plan.copy_ids.size());
    for (const auto& id : plan.copy_ids)
        put_source_id(out, id);
    return out.text();
}

std::optional<FinalizePlan> decode_plan(std::string_view text) {
    RecordIn in(text);
    FinalizePlan plan;
    plan.english = (in.number().value_or(0) & 1) != 0;
    plan.copy_folder = in.bytes().value_or(std::string());
    in.pairs(plan.copied_pairs);
    in.names(plan.junk);
    in.names(plan.kept_heic_originals);
    if (!in.at_end()) {
        const auto ids = in.number().value_or(0);
        for (std::uint64_t i = 0; i < ids && in.ok(); ++i)
            plan.copy_ids.push_back(read_source_id(in));
        if (in.ok() && !plan.copy_ids.empty() && plan.copy_ids.size() != plan.copied_pairs.size())
            return std::nullopt;
    }
    if (!in.ok() || !in.at_end() || !stays_inside(plan))
        return std::nullopt;
    return plan;
}

// Whether the act `step` on `index`, whose intent has no end, took place.
bool took_place(const std::filesystem::path& folder, const FinalizeProgress& p, FinalizeStep step,
                std::size_t index, std::string_view name) {
    const FinalizePlan& plan = p.plan;
    if (step == FinalizeStep::move)
        return name_moved(folder, plan.junk[index],
                          live_photo_original_target(plan.junk[index], plan.english));
    const RenamePair& pair = plan.copied_pairs[index];
    const std::string aside = temporary_rename_name(pair.old_name);
    switch (step) {
        case FinalizeStep::aside:
            return name_moved(folder, pair.old_name, aside);
        case FinalizeStep::promote:
            return name_moved(folder, plan.copy_folder + "/" + pair.new_name, pair.new_name);
        case FinalizeStep::remove:
            return !name_here(folder, p.aside[index] ? aside : pair.old_name);
        case FinalizeStep::back:
            return name_moved(folder, aside, pair.old_name);
        case FinalizeStep::name:
            return name_moved(folder, pair.old_name, name);
        default:
            return false;
    }
}

}  // namespace

FinalizeProgress::FinalizeProgress(FinalizePlan p)
    : plan(std::move(p)),
      moved(plan.junk.size(), false),
      aside(plan.copied_pairs.size(), false),
      promoted(plan.copied_pairs.size(), false),
      removed(plan.copied_pairs.size(), false),
      named(plan.copied_pairs.size()) {}

void FinalizeProgress::mark_done(FinalizeStep step, std::size_t index, std::string_view name) {
    done.push_back({step, index});
    if (step == FinalizeStep::move) {
        moved[index] = true;
    } else if (step == FinalizeStep::promote) {
        promoted[index] = true;
    } else if (step == FinalizeStep::name) {
        named[index] = std::string(name);
    } else {  // the original goes to its temporary name, or leaves it (back, or deleted)
        aside[index] = step == FinalizeStep::aside;
        removed[index] = removed[index] || step == FinalizeStep::remove;
    }
}

std::optional<std::string> set_unreadable_finalize_record_aside(
    const std::filesystem::path& folder) {
    const auto bytes = fs::read_own_file(record_path(folder), kMaxJobRecordBytes);
    if (!bytes || read_finalize_record(folder))
        return std::nullopt;
    const bool moved =
        fs::rename_replace(record_path(folder), folder / std::string(kFinalizeRecordAsideName))
            .has_value();
    (void)fs::sync_path(folder);
    return std::string(moved ? kFinalizeRecordAsideName : kFinalizeRecordName);
}

std::optional<FinalizeProgress> read_finalize_record(const std::filesystem::path& folder) {
    const auto read = read_job_record(record_path(folder), kPlan);
    // A record no finalise wrote acts on nothing; one copied or restored is settled by the disk.
    if (!read || read->unidentified) {
        // Killed before it said what it is: no act can have followed; nothing to tell.
        if (read && read->plan_only())
            remove_finalize_record(folder);
        return std::nullopt;
    }
    auto plan = decode_plan(read->entries.front().payload);
    if (!plan)
        return std::nullopt;
    FinalizeProgress p(std::move(*plan));
    std::optional<JobStep> pending;  // the intent whose end is not written
    for (std::size_t e = 1; e < read->entries.size(); ++e) {
        const JobEntry& entry = read->entries[e];
        RecordIn in(entry.payload);
        switch (entry.type) {
            case kIntent:
            case kDone: {
                auto step = read_job_step(entry.payload);
                if (!step || step->step > static_cast<std::uint64_t>(FinalizeStep::name))
                    break;
                const auto s = static_cast<FinalizeStep>(step->step);
                const std::size_t i = step->index;
                if (i >= (s == FinalizeStep::move ? p.moved.size() : p.promoted.size()))
                    break;
                if (entry.type == kIntent) {
                    if (s != FinalizeStep::name || fs::is_plain_relative(step->name))
                        pending = std::move(*step);
                    break;
                }
                std::string name;
                if (pending && pending->step == step->step && pending->index == i)
                    name = std::move(pending->name);
                pending.reset();
                p.mark_done(s, i, name);
                break;
            }
            case kLogIntent: {
                FinalizeLogWrite write;
                write.upto = static_cast<std::size_t>(in.number().value_or(0));
                write.before = in.number().value_or(0);
                write.length = in.number().value_or(0);
                write.bom = in.number().value_or(0) != 0;
                if (in.ok() && write.upto <= p.done.size())
                    p.log_under_way = write;
                break;
            }
            case kLogged: {
                const auto upto = in.number();
                if (upto && *upto <= p.done.size())
                    p.logged = std::max(p.logged, static_cast<std::size_t>(*upto));
                p.log_under_way.reset();
                break;
            }
            default:
                break;
        }
    }
    p.same_disk = read->same_disk;
    p.damaged = read->damaged_inside();
    const auto settle = [&](FinalizeStep step, std::size_t index, std::string_view name = {}) {
        p.mark_done(step, index, name);
        p.settled.push_back({step, index});
    };
    // The last act under way: the names on the disk say whether it took place.
    if (pending) {
        const FinalizeDone act{static_cast<FinalizeStep>(pending->step), pending->index};
        if (took_place(folder, p, act.step, act.index, pending->name))
            settle(act.step, act.index, pending->name);
    }
    // Every other act the record does not show ended (its end, or its intent, written lazily and
    // lost): the disk says whether it took place.
    const auto may = [&](FinalizeStep step, std::size_t index) {
        return read->may_have_acted(static_cast<std::uint8_t>(step), index);
    };
    for (std::size_t j = 0; j < p.moved.size(); ++j)
        if (!p.moved[j] && may(FinalizeStep::move, j) &&
            took_place(folder, p, FinalizeStep::move, j, {}))
            settle(FinalizeStep::move, j);
    for (std::size_t i = 0; i < p.promoted.size(); ++i) {
        if (p.removed[i])
            continue;
        const RenamePair& pair = p.plan.copied_pairs[i];
        if (!p.aside[i] && may(FinalizeStep::aside, i) &&
            took_place(folder, p, FinalizeStep::aside, i, {}))
            settle(FinalizeStep::aside, i);
        // A promotion counts only where the file under the new name is the copy itself.
        const auto id = i < p.plan.copy_ids.size() ? p.plan.copy_ids[i] : std::nullopt;
        if (!p.promoted[i] && id && may(FinalizeStep::promote, i) &&
            !name_here(folder, p.plan.copy_folder + "/" + pair.new_name) &&
            is_source(*id, join_relative_path(folder, pair.new_name), true, p.same_disk))
            settle(FinalizeStep::promote, i);
        // (A kept HEIC original is never deleted: it takes its JPEG's name.)
        const bool kept =
            std::find(p.plan.kept_heic_originals.begin(), p.plan.kept_heic_originals.end(),
                      pair.old_name) != p.plan.kept_heic_originals.end();
        if (p.promoted[i] && !kept && may(FinalizeStep::remove, i) &&
            !name_here(folder, pair.old_name) &&
            !name_here(folder, temporary_rename_name(pair.old_name)))
            settle(FinalizeStep::remove, i);
    }
    // An original the opening gave back from its temporary name is under its own name again.
    for (std::size_t i = 0; i < p.aside.size(); ++i)
        if (p.aside[i] && name_moved(folder, temporary_rename_name(p.plan.copied_pairs[i].old_name),
                                     p.plan.copied_pairs[i].old_name))
            p.aside[i] = false;
    return p;
}

void remove_finalize_record(const std::filesystem::path& folder) {
    (void)remove_job_record(record_path(folder));
}

FinalizeJournal FinalizeJournal::start(const std::filesystem::path& folder, FinalizePlan plan) {
    const std::string payload = encode_plan(plan);
    FinalizeJournal out{FinalizeProgress(std::move(plan))};
    const FinalizePlan& p = out.progress_.plan;
    if (p.copied_pairs.empty() && p.junk.empty())
        return out;
    if (auto writer = JobRecordWriter::create(record_path(folder), kPlan, payload))
        out.keep(std::move(*writer));
    return out;
}

FinalizeJournal FinalizeJournal::resume(const std::filesystem::path& folder,
                                        FinalizeProgress progress) {
    FinalizeJournal out{std::move(progress)};
    if (auto writer = JobRecordWriter::reopen(record_path(folder)))
        out.keep(std::move(*writer));
    // Their ends go first: a later intent of the same file would hide what the disk told.
    for (const FinalizeDone& settled : out.progress_.settled)
        out.put_step(kDone, static_cast<std::uint64_t>(settled.step), settled.index);
    out.progress_.settled.clear();
    return out;
}

void FinalizeJournal::intent(FinalizeStep step, std::size_t index, std::string_view name) {
    ahead(static_cast<std::uint8_t>(step), index);
    const bool named = step == FinalizeStep::name;
    if (named)
        pending_name_ = std::string(name);
    put_step(kIntent, static_cast<std::uint64_t>(step), index,
             named ? std::optional(name) : std::nullopt);
    if (named)
        sync();  // the name a kept original takes is known from this entry alone
}

void FinalizeJournal::done(FinalizeStep step, std::size_t index) {
    put_step(kDone, static_cast<std::uint64_t>(step), index);
    progress_.mark_done(step, index, step == FinalizeStep::name ? pending_name_ : std::string());
}

void FinalizeJournal::log_intent(const FinalizeLogWrite& write) {
    RecordOut out;
    out.number(write.upto).number(write.before).number(write.length).number(write.bom ? 1 : 0);
    put(kLogIntent, out.text());
    sync();  // before the append: a kill after it must not write its lines again
    progress_.log_under_way = write;
}

void FinalizeJournal::logged(std::size_t upto) {
    put(kLogged, RecordOut().number(upto).text());
    progress_.logged = upto;
    progress_.log_under_way.reset();
}

}  // namespace qvx
