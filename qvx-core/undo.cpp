#include "qvx-core/undo.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/log_records.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/undo_log.hpp"
#include "qvx-core/undo_names.hpp"
#include "qvx-core/undo_record.hpp"
#include "qvx-core/undo_salvage.hpp"

namespace qvx {

namespace {

using Is = UndoState::Is;
using What = UndoStep::What;

enum class Outcome : std::uint8_t {
    done,
    refused,  // the first record could not be written: nothing was touched
    stopped,  // a later record could not be written: the one before stays, and tells the rest
    halted,   // the process is ending: the record stays, as a kill there would leave it
};

// True when every old name that is a new name of the run, letter case aside, is exactly that
// name, and no two old or two new names differ in letter case only: then a file's old name is
// freed by exactly one other file of the run (or by none), and the renames form chains and
// cycles that names alone can follow. Otherwise every file whose old name may be held by another
// goes through a temporary name, which needs no such order.
bool chains_by_name(const std::vector<RenamePair>& pairs) {
    std::unordered_map<std::string, const std::string*> new_by_key;
    for (const RenamePair& pair : pairs)
        if (!new_by_key.emplace(name_key(pair.new_name), &pair.new_name).second)
            return false;
    std::unordered_set<std::string> old_keys;
    for (const RenamePair& pair : pairs) {
        std::string key = name_key(pair.old_name);
        const auto it = new_by_key.find(key);
        if (it != new_by_key.end() && *it->second != pair.old_name)
            return false;
        if (!old_keys.insert(std::move(key)).second)
            return false;
    }
    return true;
}

class Undo {
  public:
    Undo(FolderMaker& folders, UndoRecord& record, const RenameStamp& stamp, const FileOpHook& hook,
         const std::unordered_set<std::string>* logged)
        : folders_(folders),
          record_(record),
          stamp_(stamp),
          hook_(hook),
          logged_(logged),
          names_(folders),
          log_(folders.root_path() / std::string(kRenameLogName)),
          by_name_(chains_by_name(record.renamed_pairs)) {
        stamped_.insert(record.stamped_before.begin(), record.stamped_before.end());
        if (record.originals_kept)
            for (const RenamePair& pair : record.converted_pairs)
                jpegs_.insert(pair.new_name);
        if (!by_name_)
            for (const RenamePair& pair : record.renamed_pairs)
                new_keys_.insert(name_key(pair.new_name));
        record.renamed_states.resize(record.renamed_pairs.size());
        record.moved_states.resize(record.moved_files.size());
        record.converted_states.resize(record.converted_pairs.size());
        record.copied_states.resize(record.copied_pairs.size());
    }

    // Writes the line that ties the record to this run into the log, durably, before the record
    // itself; its number, or none when the log cannot take it.
    std::optional<std::uint64_t> open_in_log() {
        std::uint64_t run = 0;
        if (::getrandom(&run, sizeof run, 0) != static_cast<ssize_t>(sizeof run))
            return std::nullopt;
        if (!log_.start(undo_start_line(run), log_issues_))
            return std::nullopt;
        return run;
    }
    // Writes the line that says the undo is over before its record goes: a record brought back
    // later (by a backup) is then never acted on again. Not synced on its own (the undo's one
    // cost beyond its renames is its syncs): a kill that loses it leaves a record that is gone
    // too, or one that finds every file back.
    void end_in_log() {
        if (!record_.run)
            return;
        std::vector<Issue> ignored;
        log_.add(undo_end_line(*record_.run), ignored);
        log_.finish(ignored);
    }
    // Takes that line back: the undo did not go ahead.
    void close_in_log() {
        log_issues_.clear();
        log_.take_back(record_.log_offset);
    }

    // Settles the phase the record was cut short in (a resume), then goes through the phases
    // left. A record that cannot be written stops the undo before its phase (`error` says why).
    Outcome run(bool resume, fs::OsError& error);

    UndoResult result();

    // Asked before each chain of steps; true ends the undo there (see `Outcome::halted`).
    void set_stop(const std::function<bool()>* stop) { stop_ = stop; }

  private:
    bool halting() {
        halted_ = halted_ || (stop_ && *stop_ && (*stop_)());
        return halted_;
    }
    UndoState& state_of(const UndoStep& step);
    const std::string& old_name(std::uint32_t i) const { return record_.renamed_pairs[i].old_name; }
    const std::string& new_name(std::uint32_t i) const { return record_.renamed_pairs[i].new_name; }
    bool deferred(const std::string& old) const { return jpegs_.contains(old); }
    std::string live_path(const std::string& entry);
    std::string copy_path(std::uint32_t i);
    void hook(std::string_view what) {
        if (hook_)
            hook_(what);
    }

    void plan(std::uint32_t phase);
    void plan_by_name(std::uint32_t phase);
    void plan_through_temporaries(std::uint32_t phase);
    void plan_companions();

    // Carries out the steps of the phase; in a resume, those of the phase the record was cut
    // short in are first told done or not by the names the folder holds.
    void run_steps(bool settle);
    void settle_chain(std::size_t begin, std::size_t end);
    void run_chain(std::size_t begin, std::size_t end);
    // Carries out one step; true when its source name is free afterwards, so that the chain
    // goes on.
    bool execute(const UndoStep& step);
    void mark_done(const UndoStep& step);
    void mark(const UndoStep& step, Is is);
    void log_done(What what, std::uint32_t i, const std::string& from);
    void log_earlier_phases();

    FolderMaker& folders_;
    UndoRecord& record_;
    const RenameStamp& stamp_;
    const FileOpHook& hook_;
    const std::unordered_set<std::string>* logged_;  // keys of the records logged; none when fresh
    UndoNames names_;
    UndoLog log_;
    std::vector<Issue> log_issues_;
    const bool by_name_;
    std::unordered_set<std::string> stamped_;
    std::unordered_set<std::string> jpegs_;                    // JPEGs this undo deletes
    std::unordered_set<std::string> new_keys_;                 // through temporaries only
    std::unordered_map<std::string, std::string> live_names_;  // folder part -> its name
    std::optional<std::string> copy_name_;
    const std::function<bool()>* stop_ = nullptr;
    bool halted_ = false;
};

UndoState& Undo::state_of(const UndoStep& step) {
    switch (step.what) {
        case What::move:
            return record_.moved_states[step.index];
        case What::jpeg:
            return record_.converted_states[step.index];
        case What::copy:
            return record_.copied_states[step.index];
        default:
            return record_.renamed_states[step.index];
    }
}

std::string Undo::live_path(const std::string& entry) {
    const std::string dir(folder_part(entry));
    const std::string file = dir.empty() ? entry : entry.substr(dir.size() + 1);
    auto it = live_names_.find(dir);
    if (it == live_names_.end())
        it = live_names_
                 .emplace(dir, find_language_folder(join_relative_path(folders_.root_path(), dir),
                                                    kLivePhotoFolderNames, record_.english)
                                   .filename()
                                   .string())
                 .first;
    return dir.empty() ? it->second + "/" + file : dir + "/" + it->second + "/" + file;
}

std::string Undo::copy_path(std::uint32_t i) {
    if (!copy_name_)
        copy_name_ = find_language_folder(folders_.root_path(), kCopyFolderNames, record_.english)
                         .filename()
                         .string();
    return *copy_name_ + "/" + record_.copied_pairs[i].new_name;
}

void Undo::plan(std::uint32_t phase) {
    record_.steps.clear();
    names_.forget();
    if (phase == kCompanions)
        plan_companions();
    else if (by_name_)
        plan_by_name(phase);
    else
        plan_through_temporaries(phase);
}

// Each file of the run still to go is under its new name, or (after the first phase) under the
// temporary name of its old one. A file goes once the name it takes is free: after the file that
// holds it has gone (its follower), or at once when no file of the run holds it (a free end).
// Files that no free end reaches are in cycles; the first phase breaks each by moving one of them
// aside, so the next finds only chains.
void Undo::plan_by_name(std::uint32_t phase) {
    auto& states = record_.renamed_states;
    const auto count = static_cast<std::uint32_t>(record_.renamed_pairs.size());
    std::vector<std::string> source(count);
    std::unordered_map<std::string_view, std::uint32_t> by_source;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (states[i].is == Is::pending)
            source[i] = new_name(i);
        else if (states[i].is == Is::aside)
            source[i] = undo_temporary_name(old_name(i));
        else
            continue;
        if (!names_.present(source[i])) {
            states[i] = {Is::gone};
            continue;
        }
        by_source.emplace(source[i], i);
    }
    std::unordered_map<std::uint32_t, std::uint32_t> follower;
    std::vector<std::uint32_t> starts;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!by_source.contains(source[i]) || source[i].empty())
            continue;
        const auto holder = by_source.find(old_name(i));
        if (holder == by_source.end())
            starts.push_back(i);
        else
            follower.emplace(holder->second, i);
    }
    const auto next = [&](std::uint32_t i) -> std::optional<std::uint32_t> {
        const auto it = follower.find(i);
        return it == follower.end() ? std::nullopt : std::optional(it->second);
    };
    if (phase == kAside) {
        std::vector<bool> reached(count, false);
        for (std::uint32_t s : starts)
            for (std::optional<std::uint32_t> j = s; j && !reached[*j]; j = next(*j))
                reached[*j] = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (reached[i] || source[i].empty() || !by_source.contains(source[i]))
                continue;
            for (std::optional<std::uint32_t> j = i; j && !reached[*j]; j = next(*j))
                reached[*j] = true;
            record_.steps.push_back(
                {source[i], undo_temporary_name(old_name(i)), What::aside, i, false});
        }
        return;
    }
    for (const std::uint32_t s : starts) {
        if (names_.present(old_name(s))) {
            if (phase == kChains && deferred(old_name(s)))
                continue;  // its JPEG goes first
            // Its old name is held by a file that is not of the run: it stays, and so does each
            // file whose old name it holds.
            for (std::optional<std::uint32_t> j = s; j; j = next(*j))
                states[*j] = {Is::blocked};
            continue;
        }
        bool joins = false;
        for (std::optional<std::uint32_t> j = s; j; j = next(*j)) {
            record_.steps.push_back({source[*j], old_name(*j), What::rename, *j, joins});
            joins = true;
        }
    }
}

// Names that differ in letter case only: every file whose old name may be a new name of the run
// steps aside first, the others go straight; then those aside take their old names, or go back
// to their new ones where the old name is held (and so, in turn, does any whose old name that
// one then holds).
void Undo::plan_through_temporaries(std::uint32_t phase) {
    auto& states = record_.renamed_states;
    const auto count = static_cast<std::uint32_t>(record_.renamed_pairs.size());
    if (phase == kAside || phase == kDeferred) {
        for (std::uint32_t i = count; i-- > 0;) {
            if (states[i].is != Is::pending)
                continue;
            if (!names_.present(new_name(i))) {
                states[i] = {Is::gone};
            } else if (phase == kAside && new_keys_.contains(name_key(old_name(i)))) {
                record_.steps.push_back(
                    {new_name(i), undo_temporary_name(old_name(i)), What::aside, i, false});
            } else if (names_.present(old_name(i))) {
                if (!(phase == kAside && deferred(old_name(i))))
                    states[i] = {Is::blocked};
            } else {
                record_.steps.push_back({new_name(i), old_name(i), What::rename, i, false});
            }
        }
        return;
    }
    if (phase != kChains)
        return;
    std::vector<std::uint32_t> aside;
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_old_key;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (states[i].is != Is::aside)
            continue;
        if (!names_.present(undo_temporary_name(old_name(i)))) {
            states[i] = {Is::gone};
            continue;
        }
        aside.push_back(i);
        by_old_key[name_key(old_name(i))].push_back(i);
    }
    std::unordered_set<std::uint32_t> stays;
    std::vector<std::uint32_t> work;
    for (const std::uint32_t i : aside)
        if (names_.present(old_name(i)) && stays.insert(i).second)
            work.push_back(i);
    while (!work.empty()) {
        const std::uint32_t i = work.back();
        work.pop_back();
        if (const auto it = by_old_key.find(name_key(new_name(i))); it != by_old_key.end())
            for (const std::uint32_t j : it->second)
                if (stays.insert(j).second)
                    work.push_back(j);
    }
    for (const std::uint32_t i : aside)
        record_.steps.push_back({undo_temporary_name(old_name(i)),
                                 stays.contains(i) ? new_name(i) : old_name(i),
                                 stays.contains(i) ? What::back : What::rename, i, false});
}

void Undo::plan_companions() {
    if (record_.copy_mode) {
        for (std::uint32_t i = 0; i < record_.copied_pairs.size(); ++i) {
            if (record_.copied_states[i].is != Is::pending)
                continue;
            std::string copy = copy_path(i);
            if (names_.present(copy))
                record_.steps.push_back({std::move(copy), {}, What::copy, i, false});
            else
                record_.copied_states[i] = {Is::gone};
        }
        // The JPEGs of a copy run are copies themselves, deleted with the others.
        for (UndoState& state : record_.converted_states)
            if (state.is == Is::pending)
                state = {Is::nothing};
        return;
    }
    for (std::uint32_t i = 0; i < record_.moved_files.size(); ++i) {
        if (record_.moved_states[i].is != Is::pending)
            continue;
        const std::string& entry = record_.moved_files[i];
        std::string from = live_path(entry);
        if (!names_.present(from))
            record_.moved_states[i] = {Is::gone};
        else if (names_.present(entry))
            record_.moved_states[i] = {Is::exists};
        else
            record_.steps.push_back({std::move(from), entry, What::move, i, false});
    }
    for (std::uint32_t i = 0; i < record_.converted_pairs.size(); ++i) {
        const RenamePair& pair = record_.converted_pairs[i];
        UndoState& state = record_.converted_states[i];
        if (state.is != Is::pending)
            continue;
        // The JPEG goes only where the run kept its HEIC original and the original is back.
        if (!record_.originals_kept || !names_.present(pair.old_name))
            state = {Is::nothing};
        else if (!names_.present(pair.new_name))
            state = {Is::gone};
        else
            record_.steps.push_back({pair.new_name, {}, What::jpeg, i, false});
    }
}

void Undo::run_steps(bool settle) {
    auto& steps = record_.steps;
    for (std::size_t begin = 0; begin < steps.size();) {
        if (halting())
            return;
        std::size_t end = begin + 1;
        while (end < steps.size() && steps[end].joins)
            ++end;
        if (settle)
            settle_chain(begin, end);
        else
            run_chain(begin, end);
        begin = end;
    }
}

// Before the chain only the first step's target was free; each step frees the name the next one
// takes. So the one name of the chain that is free tells how many steps were done. Several free
// names (a file deleted since) leave the steps between the first and the last of them unknown:
// the files there stay as they are. The steps after the last free name are still to do.
void Undo::settle_chain(std::size_t begin, std::size_t end) {
    auto& steps = record_.steps;
    if (steps[begin].to.empty()) {  // a deletion
        if (names_.present(steps[begin].from))
            run_chain(begin, end);
        else
            mark_done(steps[begin]);
        return;
    }
    const std::size_t length = end - begin;
    std::vector<std::size_t> free_names;
    if (!names_.present(steps[begin].to))
        free_names.push_back(0);
    for (std::size_t k = 0; k < length; ++k)
        if (!names_.present(steps[begin + k].from))
            free_names.push_back(k + 1);
    if (free_names.size() == length + 1) {
        for (std::size_t k = begin; k < end; ++k)
            mark(steps[k], Is::gone);
        return;
    }
    if (free_names.empty()) {
        // Something not of the run took the free name: the chain cannot go on.
        for (std::size_t k = begin; k < end; ++k)
            mark(steps[k], length == 1 ? Is::blocked : Is::unknown);
        return;
    }
    const std::size_t first = free_names.front();
    const std::size_t last = free_names.back();
    for (std::size_t k = 0; k < first; ++k)
        mark_done(steps[begin + k]);
    for (std::size_t k = first; k < last; ++k)
        mark(steps[begin + k], Is::unknown);
    run_chain(begin + last, end);
}

void Undo::run_chain(std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
        if (execute(record_.steps[k]))
            continue;
        // The file stayed: the names the rest of the chain would take stay held.
        for (std::size_t j = k + 1; j < end; ++j)
            mark(record_.steps[j], Is::blocked);
        return;
    }
}

bool Undo::execute(const UndoStep& step) {
    UndoState& state = state_of(step);
    hook(step.to.empty() ? "delete" : "rename");
    auto from = folders_.entry(step.from);
    if (!from) {
        state = {Is::failed, from.error().code};
        return false;
    }
    if (step.to.empty()) {
        if (auto r = fs::unlink_file_at(from->dir, from->name); !r) {
            state = r.error().code == ENOENT ? UndoState{Is::gone}
                                             : UndoState{Is::failed, r.error().code};
            return true;
        }
        mark_done(step);
        return true;
    }
    auto to = folders_.entry(step.to);
    if (!to) {
        state = {Is::failed, to.error().code};
        return false;
    }
    const bool renamed =
        step.what == What::rename || step.what == What::aside || step.what == What::back;
    const bool marked = renamed && !stamped_.contains(old_name(step.index));
    // The mark goes before the file leaves its new name: a file under its old name (or on its
    // way there) must never carry it, or the scan would leave it out for good, while a file
    // without it under its new name is merely offered again.
    const auto from_path = from->path();
    if (marked && step.what != What::back)
        stamp_.remove_renamed_stamp_of_run_file(from_path);
    if (auto r = rename_no_overwrite(*from, *to); !r) {
        if (marked && step.what != What::back)
            stamp_.write_renamed_stamp(from_path);
        if (!fs::exists_at(from->dir, from->name)) {
            state = {Is::gone};
            return true;
        }
        if (fs::exists_at(to->dir, to->name))
            state = step.what == What::move     ? UndoState{Is::exists}
                    : step.what == What::rename ? UndoState{Is::blocked}
                                                : UndoState{Is::failed, EEXIST};
        else
            state = {Is::failed, r.error().code};
        return false;
    }
    if (marked && step.what == What::back)
        stamp_.write_renamed_stamp(to->path());
    mark_done(step);
    return true;
}

void Undo::mark(const UndoStep& step, Is is) {
    UndoState& state = state_of(step);
    if (step.what == What::move && is == Is::blocked)
        is = Is::exists;
    state = {is};
}

void Undo::mark_done(const UndoStep& step) {
    switch (step.what) {
        case What::aside:
            state_of(step) = {Is::aside};
            return;
        case What::back:
            state_of(step) = {Is::blocked};
            return;
        default:
            state_of(step) = {Is::done};
            log_done(step.what, step.index, step.from);
    }
}

void Undo::log_done(What what, std::uint32_t i, const std::string& from) {
    std::string line;
    switch (what) {
        case What::rename:
            line = log_line("undo-rename", new_name(i), old_name(i));
            break;
        case What::move:
            line = log_line("undo-move", from, record_.moved_files[i]);
            break;
        case What::jpeg:
            line = log_line("undo-convert", record_.converted_pairs[i].new_name, std::nullopt);
            break;
        case What::copy:
            line = log_line("undo-copy", from, std::nullopt);
            break;
        default:
            return;
    }
    if (!logged_ || !logged_->contains(record_key(log_records(line).front())))
        log_.add(line, log_issues_);
}

// What the interrupted undo did in its earlier phases, for the lines a kill kept from the log.
void Undo::log_earlier_phases() {
    for (std::uint32_t i = 0; i < record_.renamed_states.size(); ++i)
        if (record_.renamed_states[i].is == Is::done)
            log_done(What::rename, i, {});
    for (std::uint32_t i = 0; i < record_.moved_states.size(); ++i)
        if (record_.moved_states[i].is == Is::done)
            log_done(What::move, i, live_path(record_.moved_files[i]));
    for (std::uint32_t i = 0; i < record_.converted_states.size(); ++i)
        if (record_.converted_states[i].is == Is::done)
            log_done(What::jpeg, i, {});
    for (std::uint32_t i = 0; i < record_.copied_states.size(); ++i)
        if (record_.copied_states[i].is == Is::done)
            log_done(What::copy, i, copy_path(i));
}

Outcome Undo::run(bool resume, fs::OsError& error) {
    bool written = false;
    if (resume && record_.phase > kStart) {
        log_earlier_phases();
        names_.forget();
        run_steps(true);
        if (halted_)
            return Outcome::halted;
        written = true;
    }
    for (std::uint32_t phase = record_.phase + 1; phase < kEnd; ++phase) {
        if (record_.copy_mode && phase != kCompanions)
            continue;
        plan(phase);
        if (record_.steps.empty())
            continue;
        record_.phase = phase;
        log_.flush(log_issues_);
        hook("record");
        if (auto w = write_undo_record(folders_.root(), record_); !w) {
            error = w.error();
            return written ? Outcome::stopped : Outcome::refused;
        }
        written = true;
        run_steps(false);
        if (halted_)
            return Outcome::halted;
    }
    // Only folders the run made go, once empty: a folder that was there before stays.
    for (const std::string& entry : record_.moved_files)
        folders_.remove_if_empty(folder_part(live_path(entry)));
    for (auto it = record_.created_folders.rbegin(); it != record_.created_folders.rend(); ++it)
        folders_.remove_if_empty(*it);
    if (log_.has_pending())
        hook("log");
    log_.finish(log_issues_);
    return Outcome::done;
}

UndoResult Undo::result() {
    UndoResult out;
    auto& errors = out.errors;
    const auto told = [&](const UndoState& state, const std::string& name, OpKind op,
                          IssueKind blocked) {
        switch (state.is) {
            case Is::done:
            case Is::nothing:
                return;
            case Is::blocked:
            case Is::exists:
                errors.push_back({std::move(blocked), name, op});
                return;
            case Is::gone:
                errors.push_back(op_error(op, name, fs::OsError{ENOENT}));
                return;
            case Is::failed:
                if (state.code == ELOOP)
                    errors.push_back(
                        folder_issue(folders_, op, name, folder_part(name), fs::OsError{ELOOP}));
                else
                    errors.push_back(op_error(op, name, fs::OsError{state.code}));
                return;
            case Is::pending:
            case Is::aside:
                if (halted_)
                    return;  // not reached before the stop: the next opening does it
                [[fallthrough]];
            default:  // where it is cannot be told
                errors.push_back({issue::NotTheRunsFile{}, name, op});
        }
    };
    for (std::size_t i = 0; i < record_.renamed_pairs.size(); ++i) {
        const RenamePair& pair = record_.renamed_pairs[i];
        out.renames_undone += record_.renamed_states[i].is == Is::done;
        told(record_.renamed_states[i], pair.new_name, OpKind::undo,
             issue::TargetExists{pair.old_name});
    }
    for (std::size_t i = 0; i < record_.moved_files.size(); ++i) {
        out.moved_back += record_.moved_states[i].is == Is::done;
        told(record_.moved_states[i], record_.moved_files[i], OpKind::undo,
             issue::ExistsInFolder{});
    }
    for (std::size_t i = 0; i < record_.converted_pairs.size(); ++i)
        told(record_.converted_states[i], record_.converted_pairs[i].new_name, OpKind::undo,
             issue::NotTheRunsFile{});
    for (std::size_t i = 0; i < record_.copied_pairs.size(); ++i) {
        out.renames_undone += record_.copied_states[i].is == Is::done;
        told(record_.copied_states[i], record_.copied_pairs[i].new_name, OpKind::undoCopy,
             issue::NotTheRunsFile{});
    }
    errors.insert(errors.end(), log_issues_.begin(), log_issues_.end());
    return out;
}

bool has_work(const UndoRecord& record) {
    return !record.renamed_pairs.empty() || !record.moved_files.empty() ||
           !record.copied_pairs.empty() ||
           (record.originals_kept && !record.converted_pairs.empty());
}

UndoRecord record_of(const ApplyReport& report, bool english) {
    UndoRecord record;
    record.renamed_pairs = report.renamed_pairs;
    record.moved_files = report.moved_files;
    record.converted_pairs = report.converted_pairs;
    record.copied_pairs = report.copied_pairs;
    record.stamped_before = report.stamped_before;
    record.created_folders = report.created_folders;
    record.english = english;
    record.copy_mode = report.copy_mode;
    record.originals_kept = report.originals_kept;
    return record;
}

// What cannot come back: the deletions the log records, and the conversions whose original the
// run deleted.
struct Unrecoverable {
    std::uint64_t deleted = 0;
    std::uint64_t converted = 0;
};

Unrecoverable unrecoverable_of(const UndoRecord& record, const std::optional<std::string>& log) {
    Unrecoverable out;
    if (record.copy_mode)
        return out;
    if (log)
        out.deleted = count_log_deletions(*log).value_or(0);
    if (!record.originals_kept)
        out.converted = record.converted_pairs.size();
    return out;
}

UndoResult with_unrecoverable(UndoResult result, const Unrecoverable& gone) {
    result.unrecoverable = gone.deleted + gone.converted;
    result.converted_originals = gone.converted;
    return result;
}

// Ends the record of an undo that went through: removed, unless a file is still under one of
// its temporary names (a chain that could not go on): then it is kept aside, so that the by-name
// recovery leaves that file where it is rather than give it a name the record does not. False
// when it stays in place. Only a file that stepped aside and did not come back (its chain
// stopped, or the system refused), or whose place cannot be told, may be under its temporary
// name: no other name is looked at (a chain of thousands takes none).
bool close_record(FolderMaker& folders, const UndoRecord& record) {
    for (std::size_t i = 0; i < record.renamed_pairs.size(); ++i) {
        const Is is = record.renamed_states[i].is;
        if (is != Is::aside && is != Is::unknown && is != Is::failed && is != Is::blocked)
            continue;
        auto at = folders.entry(undo_temporary_name(record.renamed_pairs[i].old_name));
        if (at && fs::exists_at(at->dir, at->name))
            return set_undo_record_aside(folders.root(), std::string(kUndoRecordName));
    }
    return remove_undo_record(folders.root());
}

// Whether the log holds any line of a run or an undo: a log emptied, or saved by a spreadsheet in
// an encoding it no longer reads as (UTF-16), tells nothing either way, as a deleted one.
bool holds_run_lines(const std::vector<LogRecord>& records) {
    static constexpr std::string_view kActions[] = {"rename", "convert", "delete", "move", "copy"};
    for (const LogRecord& record : records) {
        const std::string_view action = record.front();
        if (action.starts_with("undo-") ||
            std::find(std::begin(kActions), std::end(kActions), action) != std::end(kActions))
            return true;
    }
    return false;
}

std::optional<std::string> read_run_log(const FolderMaker& folders, fs::OsError* why = nullptr) {
    auto content =
        fs::read_own_file(folders.root_path() / std::string(kRenameLogName), kMaxRenameLogBytes);
    if (!content) {
        if (why)
            *why = content.error();
        return std::nullopt;
    }
    return std::move(*content);
}

}  // namespace

std::expected<UndoResult, UndoRefused> undo_last_run(const std::filesystem::path& folder,
                                                     const ApplyReport& report, bool english,
                                                     const RenameStamp& stamp,
                                                     const FileOpHook& before_op,
                                                     const std::function<bool()>& stop) {
    using Why = UndoRefused::Why;
    // The chosen folder is held by one handle for the whole undo. It is known by what it holds:
    // the log this run wrote (another folder now at its path, or the folder after another run,
    // does not hold it), whatever numbers the system gives it (a card put back gets others). So
    // a link now at its path (the folder moved to a bigger disk, a link left behind) is followed
    // where what it leads to holds that log; without the log's start to go by, it is refused.
    if (path_is_link(folder) && !report.folder_is_link && !report.log_start)
        return std::unexpected(UndoRefused{Why::other_run, {ELOOP}});
    FolderMaker folders(folder);
    if (folders.root() < 0)
        return std::unexpected(UndoRefused{Why::folder, {folders.root_error()}});
    fs::OsError log_error{ENOENT};
    const std::optional<std::string> raw_log = read_run_log(folders, &log_error);
    std::optional<std::string> log = raw_log;
    if (log && !holds_run_lines(log_records(*log)))
        log.reset();
    if (report.log_start) {
        // The log is the user's report, and the run is undone from its report whatever became of
        // the log (deleted, emptied, edited, saved by a spreadsheet in another encoding). Only a
        // log of another run (lines of a run, none of this one's) tells that the folder at this
        // path is not the one the run renamed; and a folder that became a link since must lead
        // to a log that holds the whole run.
        const std::uint64_t lines = report.log_start->records;
        const std::uint64_t missing =
            log ? run_records_missing(*log, *report.log_start) : (lines > 0 ? lines - 1 : 0);
        const bool another = missing > 0 && missing + 1 >= lines;
        if (path_is_link(folder) && !report.folder_is_link && missing > 0)
            return std::unexpected(
                UndoRefused{Why::other_run, log ? fs::OsError{ESTALE} : log_error, lines, missing});
        if (log && another)
            return std::unexpected(UndoRefused{Why::other_run, {ESTALE}, lines, missing});
    }
    // An undo cut short is finished first: its record must not be written over.
    if (has_unfinished_undo(folders.root_path()))
        return std::unexpected(UndoRefused{Why::unfinished, {EBUSY}});

    UndoRecord record = record_of(report, english);
    record.log_offset = raw_log ? raw_log->size() : 0;
    const Unrecoverable unrecoverable = unrecoverable_of(record, log);
    Undo undo(folders, record, stamp, before_op, nullptr);
    undo.set_stop(&stop);
    if (!has_work(record))
        return with_unrecoverable(undo.result(), unrecoverable);
    // From the first file operation on, the record lets the next folder open finish an undo
    // killed midway, and the log's line tells the record's run: without both durable, nothing is
    // touched.
    record.run = undo.open_in_log();
    if (!record.run) {
        undo.close_in_log();
        return std::unexpected(UndoRefused{Why::log, {EIO}});
    }
    fs::OsError error;
    const Outcome outcome = undo.run(false, error);
    if (outcome == Outcome::refused) {
        undo.close_in_log();
        (void)remove_undo_record(folders.root());
        return std::unexpected(UndoRefused{Why::record, error});
    }
    UndoResult result = with_unrecoverable(undo.result(), unrecoverable);
    if (outcome == Outcome::stopped) {
        // What is left is finished at the next opening of the folder, once it can be written.
        result.errors.push_back({issue::RecordStays{std::string(kUndoRecordName), error.code},
                                 std::string(kUndoRecordName), OpKind::undo});
        result.unfinished = true;
    } else if (outcome == Outcome::halted) {
        // The process is ending: the record stays, and the next opening finishes the undo.
        result.unfinished = true;
    } else if (record.phase > kStart) {
        undo.end_in_log();
        if (!close_record(folders, record))
            result.unfinished = true;
    }
    return result;
}

namespace {

// The log read as text: none when it is gone or cannot be read.
std::optional<std::vector<LogRecord>> records_of(const std::optional<std::string>& log) {
    if (!log)
        return std::nullopt;
    return log_records(*log);
}

// The keys of the records the undo wrote past its start line, so that the finish logs each
// step once.
std::unordered_set<std::string> logged_since(const std::vector<LogRecord>& records,
                                             std::size_t after) {
    std::unordered_set<std::string> keys;
    for (std::size_t i = after; i < records.size(); ++i)
        keys.insert(record_key(records[i]));
    return keys;
}

// Whether a file of the record's undo is under one of its temporary names: with the log gone,
// that is what shows the record to be of this folder's undo, cut short in a cycle, which only
// the record can finish.
bool holds_a_temporary(FolderMaker& folders, const UndoRecord& record) {
    UndoNames names(folders);
    for (const std::string& temporary : undo_temporaries(record))
        if (names.present(temporary))
            return true;
    return false;
}

// A record that is not acted on as it stands: set aside for the user to see. No photo of its
// undo stays hidden, and where what is left tells the run's renames and the undo was under way,
// the photos go back by them (undo_salvage.hpp); what is left tells every photo not under its
// old name, and every file the run moved or made.
UndoResult set_record_aside(FolderMaker& folders, const FoundUndoRecord& found,
                            const std::optional<std::vector<LogRecord>>& log,
                            const RenameStamp& stamp, const FileOpHook& before_op,
                            const std::function<bool()>& stop) {
    UndoResult result;
    const bool aside = set_undo_record_aside(folders.root(), found.file_name);
    // An older form's temporaries may be named otherwise: its files are left as they are.
    const bool older = found.record && found.record->version < kUndoRecordVersion;
    result.errors.push_back(
        {issue::RecordSetAside{aside ? std::string(kUndoRecordAsideName) : found.file_name, older},
         found.file_name, OpKind::undo});
    result.unfinished = !aside;
    if (!aside)
        return result;
    const SalvagePairs pairs = salvage_pairs(found, log);
    auto plan = salvage_plan(folders, pairs);
    if (!plan || !pairs.sure || !(pairs.asked || plan->progress)) {
        auto told = salvage_undo(folders, pairs, stamp, before_op);
        result.errors.insert(result.errors.end(), told.begin(), told.end());
        told = tell_made_and_moved(folders, pairs, true);
        result.errors.insert(result.errors.end(), told.begin(), told.end());
        return result;
    }
    // The undo goes on by the run's renames, as it would have from its record: its own record
    // (of no run, so never tied to the log) lets a kill meanwhile be taken up again the same way.
    const auto logged = log ? logged_since(*log, 0) : std::unordered_set<std::string>{};
    UndoRecord& record = plan->record;
    Undo undo(folders, record, stamp, before_op, &logged);
    undo.set_stop(&stop);
    fs::OsError error;
    const Outcome outcome = undo.run(true, error);
    UndoResult done = undo.result();
    std::unordered_map<std::string_view, std::string_view> unknown;  // new name -> old name
    for (std::size_t i = 0; i < record.renamed_pairs.size(); ++i)
        if (record.renamed_states[i].is == UndoState::Is::unknown)
            unknown.emplace(record.renamed_pairs[i].new_name, record.renamed_pairs[i].old_name);
    for (Issue& told : done.errors)
        if (const auto it = unknown.find(told.name);
            it != unknown.end() && std::holds_alternative<issue::NotTheRunsFile>(told.kind))
            // A cycle of names whose undo cannot be told from its start: not certainly back.
            told.kind = issue::NotUndone{std::string(it->second), false};
    result.renames_undone = done.renames_undone;
    result.moved_back = done.moved_back;
    result.errors.insert(result.errors.end(), done.errors.begin(), done.errors.end());
    auto made = tell_made_and_moved(folders, pairs, false);
    result.errors.insert(result.errors.end(), made.begin(), made.end());
    if (outcome == Outcome::done)
        (void)remove_undo_record(folders.root());
    else
        result.unfinished = outcome == Outcome::halted;
    return result;
}

// Whether a whole record with no line of its own in the log (the log gone, or its undo lines
// taken out) is of this folder's undo cut short: the log, when there is one, tells no other undo
// and holds the record's renames, and the folder shows its undo under way (a file under one of
// its temporary names, or a chain of its renames past its start). A record of an earlier run
// brought back after a later one, whose files all stand as that run left them, shows nothing.
bool record_of_this_folder(FolderMaker& folders, const UndoRecord& record,
                           const std::optional<std::vector<LogRecord>>& log) {
    if (log && (open_undo_in(*log) || !log_tells_renames(*log, record.renamed_pairs)))
        return false;
    if (holds_a_temporary(folders, record))
        return true;
    FoundUndoRecord found;
    found.record = record;
    SalvagePairs pairs = salvage_pairs(found, std::nullopt);
    const auto plan = salvage_plan(folders, pairs);
    return plan && plan->progress;
}

}  // namespace

std::optional<UndoResult> complete_interrupted_undo(const std::filesystem::path& folder,
                                                    const RenameStamp& stamp,
                                                    const FileOpHook& before_op,
                                                    const std::function<bool()>& stop) {
    FolderMaker folders(folder);
    if (folders.root() < 0)
        return std::nullopt;
    auto found = find_undo_record(folders.root());
    if (!found)
        return std::nullopt;
    const int root = folders.root();
    if (!found->record && found->file_name == kUndoRecordTmpName) {
        // Cut short before the record was whole: the undo had not touched a file yet.
        (void)remove_undo_record(root);
        return std::nullopt;
    }
    std::optional<std::string> log = read_run_log(folders);
    auto records = records_of(log);
    if (records && !holds_run_lines(*records)) {  // as good as gone
        records.reset();
        log.reset();
    }
    UndoRecord* record = found->record ? &*found->record : nullptr;
    const RunInLog tie =
        record && record->run && records ? run_in_log(*records, *record->run) : RunInLog{};
    if (tie.is == RunInLog::Is::ended && record->version == kUndoRecordVersion) {
        // The record of an undo that went through, brought back (by a backup): never acted on
        // again, and nothing to tell.
        if (set_undo_record_aside(root, found->file_name))
            return std::nullopt;
        UndoResult result;
        result.errors.push_back(
            {issue::RecordStays{found->file_name, EACCES}, found->file_name, OpKind::undo});
        result.unfinished = true;
        return result;
    }
    if (!record || record->version < kUndoRecordVersion ||
        (tie.is != RunInLog::Is::open && !record_of_this_folder(folders, *record, records)))
        // Not provably of this run (of an earlier run of the folder, of an older form, damaged,
        // of another folder, or its log gone or without its lines with nothing of its undo in
        // the folder).
        return set_record_aside(folders, *found, records, stamp, before_op, stop);
    // The finish goes on only where the folder can be written: the record is written anew first
    // (it has to go at the end anyway). Where it cannot be, nothing is touched, the record stays,
    // and the next opening of the folder tries again.
    if (auto written = write_undo_record(root, *record); !written) {
        UndoResult result;
        result.errors.push_back({issue::RecordStays{found->file_name, written.error().code},
                                 found->file_name, OpKind::undo});
        result.unfinished = true;
        return result;
    }
    const auto logged = records ? logged_since(*records, 0) : std::unordered_set<std::string>{};
    const Unrecoverable unrecoverable = unrecoverable_of(*record, log);
    Undo undo(folders, *record, stamp, before_op, &logged);
    undo.set_stop(&stop);
    fs::OsError error;
    const Outcome outcome = undo.run(true, error);
    UndoResult result = with_unrecoverable(undo.result(), unrecoverable);
    if (outcome == Outcome::done)
        undo.end_in_log();
    // Every file is back or told: the record goes. Where it cannot (a folder that cannot be
    // written), it stays and the next opening of the folder tries again.
    if (outcome != Outcome::done || !close_record(folders, *record) ||
        fs::exists_at(root, std::string(kUndoRecordName)))
        result.unfinished = true;
    return result;
}

bool has_unfinished_undo(const std::filesystem::path& folder) {
    const auto st = fs::stat(folder / std::string(kUndoRecordName), false);
    const auto tmp = fs::stat(folder / std::string(kUndoRecordTmpName), false);
    return (st && st->type == fs::FileType::regular) || (tmp && tmp->type == fs::FileType::regular);
}

std::vector<std::string> undo_temporaries_in(const std::filesystem::path& folder) {
    FolderMaker folders(folder);
    if (folders.root() < 0)
        return {};
    std::vector<std::string> out;
    if (auto found = find_undo_record(folders.root()); found && found->record)
        out = undo_temporaries(*found->record);
    if (auto aside = read_set_aside_record(folders.root())) {
        auto more = undo_temporaries(*aside);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

}  // namespace qvx
