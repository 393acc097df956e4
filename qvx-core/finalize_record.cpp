#include "qvx-core/finalize_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs_at.hpp"
#include "platform/fs_beneath.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/names.hpp"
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

// A record this large is no record of ours.
constexpr std::uint64_t kMaxRecordBytes = 1ULL << 31;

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
    return out.text();
}

std::optional<FinalizePlan> decode_plan(std::string_view text) {
    RecordIn in(text);
    FinalizePlan plan;
    const auto flags = in.number();
    auto copy_folder = in.bytes();
    if (!flags || !copy_folder || !in.pairs(plan.copied_pairs))
        return std::nullopt;
    plan.english = (*flags & 1) != 0;
    plan.copy_folder = std::move(*copy_folder);
    if (!in.names(plan.junk) || !in.names(plan.kept_heic_originals) || !in.at_end() ||
        !stays_inside(plan))
        return std::nullopt;
    return plan;
}

bool here(const std::filesystem::path& folder, std::string_view relative) {
    return fs::exists_no_follow(join_relative_path(folder, relative));
}

// Whether the act `step` on `index`, whose intent has no end, took place, by the names on the
// disk. (Acts go one at a time, so no later act changed those names.)
bool took_place(const std::filesystem::path& folder, const FinalizeProgress& p, FinalizeStep step,
                std::size_t index, std::string_view name) {
    const FinalizePlan& plan = p.plan;
    if (step == FinalizeStep::move)
        return !here(folder, plan.junk[index]) &&
               here(folder, live_photo_original_target(plan.junk[index], plan.english));
    const RenamePair& pair = plan.copied_pairs[index];
    const std::string aside = temporary_rename_name(pair.old_name);
    switch (step) {
        case FinalizeStep::aside:
            return !here(folder, pair.old_name) && here(folder, aside);
        case FinalizeStep::promote:
            return !here(folder, plan.copy_folder + "/" + pair.new_name) &&
                   here(folder, pair.new_name);
        case FinalizeStep::remove:
            return !here(folder, p.aside[index] ? aside : pair.old_name);
        case FinalizeStep::back:
            return !here(folder, aside) && here(folder, pair.old_name);
        case FinalizeStep::name:
            return !here(folder, pair.old_name) && here(folder, name);
        case FinalizeStep::move:
            break;
    }
    return false;
}

}  // namespace

FinalizeProgress::FinalizeProgress(FinalizePlan p) : plan(std::move(p)) {
    moved.assign(plan.junk.size(), false);
    const std::size_t pairs = plan.copied_pairs.size();
    aside.assign(pairs, false);
    promoted.assign(pairs, false);
    removed.assign(pairs, false);
    named.assign(pairs, std::string());
}

void FinalizeProgress::mark_done(FinalizeStep step, std::size_t index, std::string_view name) {
    done.push_back({step, index});
    switch (step) {
        case FinalizeStep::move:
            moved[index] = true;
            return;
        case FinalizeStep::aside:
            aside[index] = true;
            return;
        case FinalizeStep::promote:
            promoted[index] = true;
            return;
        case FinalizeStep::remove:
            removed[index] = true;
            aside[index] = false;
            return;
        case FinalizeStep::back:
            aside[index] = false;
            return;
        case FinalizeStep::name:
            named[index] = std::string(name);
            return;
    }
}

std::optional<std::string> set_unreadable_finalize_record_aside(
    const std::filesystem::path& folder) {
    const auto bytes = fs::read_own_file(record_path(folder), kMaxRecordBytes);
    if (!bytes || read_finalize_record(folder))
        return std::nullopt;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return std::string(kFinalizeRecordName);
    const bool moved = fs::rename_replace_at(dir, std::string(kFinalizeRecordName), dir,
                                             std::string(kFinalizeRecordAsideName))
                           .has_value();
    (void)fs::sync_folder_fd(dir);
    ::close(dir);
    return std::string(moved ? kFinalizeRecordAsideName : kFinalizeRecordName);
}

std::optional<FinalizeProgress> read_finalize_record(const std::filesystem::path& folder) {
    const auto bytes = fs::read_own_file(record_path(folder), kMaxRecordBytes);
    if (!bytes)
        return std::nullopt;
    const JobRecordRead read = read_job_entries(*bytes);
    if (read.entries.empty() || read.entries.front().type != kPlan)
        return std::nullopt;
    auto plan = decode_plan(read.entries.front().payload);
    if (!plan)
        return std::nullopt;
    FinalizeProgress p(std::move(*plan));
    std::optional<std::pair<FinalizeDone, std::string>> pending;
    for (std::size_t e = 1; e < read.entries.size(); ++e) {
        const JobEntry& entry = read.entries[e];
        RecordIn in(entry.payload);
        switch (entry.type) {
            case kIntent:
            case kDone: {
                const auto step = in.number();
                const auto index = in.number();
                if (!step || !index || *step > static_cast<std::uint64_t>(FinalizeStep::name))
                    break;
                const auto s = static_cast<FinalizeStep>(*step);
                const auto i = static_cast<std::size_t>(*index);
                if (i >= (s == FinalizeStep::move ? p.moved.size() : p.promoted.size()))
                    break;
                if (entry.type == kIntent) {
                    std::string name;
                    if (s == FinalizeStep::name) {
                        auto chosen = in.bytes();
                        if (!chosen || !fs::is_plain_relative(*chosen))
                            break;
                        name = std::move(*chosen);
                    }
                    pending = std::pair{FinalizeDone{s, i}, std::move(name)};
                    break;
                }
                std::string name;
                if (pending && pending->first == FinalizeDone{s, i})
                    name = std::move(pending->second);
                pending.reset();
                p.mark_done(s, i, name);
                break;
            }
            case kLogIntent: {
                FinalizeLogWrite write;
                const auto upto = in.number();
                const auto before = in.number();
                const auto length = in.number();
                const auto bom = in.number();
                if (!upto || !before || !length || !bom || *upto > p.done.size())
                    break;
                p.log_under_way =
                    FinalizeLogWrite{static_cast<std::size_t>(*upto), *before, *length, *bom != 0};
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
    // The one act under way when the finalise ended: the names on the disk say whether it was
    // done.
    if (pending &&
        took_place(folder, p, pending->first.step, pending->first.index, pending->second)) {
        p.mark_done(pending->first.step, pending->first.index, pending->second);
        p.settled = pending->first;
    }
    // An original the opening gave back from its temporary name is under its own name again.
    for (std::size_t i = 0; i < p.aside.size(); ++i)
        if (p.aside[i] && !here(folder, temporary_rename_name(p.plan.copied_pairs[i].old_name)) &&
            here(folder, p.plan.copied_pairs[i].old_name))
            p.aside[i] = false;
    return p;
}

void remove_finalize_record(const std::filesystem::path& folder) {
    (void)fs::unlink_file(record_path(folder));
    (void)fs::sync_path(folder);
}

FinalizeJournal FinalizeJournal::start(const std::filesystem::path& folder, FinalizePlan plan) {
    const std::string payload = encode_plan(plan);
    FinalizeJournal out{FinalizeProgress(std::move(plan))};
    const FinalizePlan& p = out.progress_.plan;
    if (p.copied_pairs.empty() && p.junk.empty())
        return out;
    if (auto writer = JobRecordWriter::create(record_path(folder), kPlan, payload)) {
        out.keeper_ = JobRecordKeeper(std::move(*writer));
    }
    return out;
}

FinalizeJournal FinalizeJournal::resume(const std::filesystem::path& folder,
                                        FinalizeProgress progress) {
    FinalizeJournal out{std::move(progress)};
    if (auto writer = JobRecordWriter::reopen(record_path(folder))) {
        out.keeper_ = JobRecordKeeper(std::move(*writer));
    }
    // Its intent is the record's last step entry: any later intent would hide it.
    if (const auto settled = out.progress_.settled) {
        RecordOut entry;
        entry.number(static_cast<std::uint64_t>(settled->step)).number(settled->index);
        out.put(kDone, entry.text());
        out.progress_.settled.reset();
    }
    return out;
}

void FinalizeJournal::sync() {
    keeper_.sync();
}

void FinalizeJournal::intent(FinalizeStep step, std::size_t index, std::string_view name) {
    RecordOut out;
    out.number(static_cast<std::uint64_t>(step)).number(index);
    if (step == FinalizeStep::name) {
        out.bytes(name);
        pending_name_ = std::string(name);
    }
    put(kIntent, out.text());
}

void FinalizeJournal::done(FinalizeStep step, std::size_t index) {
    RecordOut out;
    out.number(static_cast<std::uint64_t>(step)).number(index);
    put(kDone, out.text());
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
    RecordOut out;
    out.number(upto);
    put(kLogged, out.text());
    progress_.logged = upto;
    progress_.log_under_way.reset();
}

}  // namespace qvx
