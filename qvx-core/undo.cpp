#include "qvx-core/undo.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/undo_journal.hpp"
#include "qvx-core/undo_log.hpp"
#include "qvx-core/undo_names.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx {

namespace {

using Is = UndoState::Is;
using What = UndoStep::What;

// The log's lines are written a batch at a time, each batch told by the record.
constexpr std::size_t kLogBatchBytes = 64 * 1024;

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
    // `stop` is asked before each chain of steps; true ends the undo there (`Outcome::halted`).
    Undo(FolderMaker& folders, UndoRecord& record, UndoJournal& journal, const RenameStamp& stamp,
         const FileOpHook& hook, const std::function<bool()>& stop)
        : folders_(folders),
          record_(record),
          journal_(journal),
          stamp_(stamp),
          hook_(hook),
          stop_(stop),
          names_(folders),
          log_(folders.root_path() / std::string(kRenameLogName)),
          by_name_(chains_by_name(record.renamed_pairs)) {
        stamped_.insert(record.stamped_before.begin(), record.stamped_before.end());
        if (record.copy_mode)
            copy_name_ = find_language_folder(folders.root_path(), kCopyFolderNames, record.english)
                             .filename()
                             .string();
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

    // Settles the phase the record was cut short in (`resume`: what its record told of it),
    // then goes through the phases left. A phase whose intents cannot be written stops the undo
    // before it (`error` says why).
    Outcome run(const UndoJournalRead* resume, fs::OsError& error);

    // Where each file stands, and what cannot come back.
    UndoResult result();

  private:
    bool halting() {
        halted_ = halted_ || (stop_ && stop_());
        return halted_;
    }
    UndoState& state_of(const UndoStep& step) { return undo_state_of(record_, step); }
    const std::string& old_name(std::uint32_t i) const { return record_.renamed_pairs[i].old_name; }
    const std::string& new_name(std::uint32_t i) const { return record_.renamed_pairs[i].new_name; }
    bool deferred(const std::string& old) const { return jpegs_.contains(old); }
    std::string live_path(const std::string& entry);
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
    void run_steps(const UndoJournalRead* resume);
    void settle_chain(std::size_t begin, std::size_t end);
    void run_chain(std::size_t begin, std::size_t end);
    // Carries out one step; true when its source name is free afterwards, so that the chain
    // goes on.
    bool execute(const UndoStep& step);
    void mark_done(const UndoStep& step);
    // Steps [begin, end) ended with their files at `is`.
    void mark_steps(std::size_t begin, std::size_t end, Is is, bool goes_on);
    // Records the end of step `k` (where its file stands now).
    void ended(std::size_t k, bool goes_on);
    // Writes the lines gathered so far into the log, as a batch the record tells.
    void write_log();
    // No file stays under a temporary name at the end.
    void bring_back_temporaries();
    // Writes the phase under way, durably; the record's first write holds the plan with it.
    // False, with `error`, when it could not.
    bool record_phase(fs::OsError& error);

    FolderMaker& folders_;
    UndoRecord& record_;
    UndoJournal& journal_;
    const RenameStamp& stamp_;
    const FileOpHook& hook_;
    const std::function<bool()>& stop_;
    UndoNames names_;
    UndoLog log_;
    std::vector<Issue> log_issues_;
    const bool by_name_;
    std::unordered_set<std::string> stamped_;
    std::unordered_set<std::string> jpegs_;                    // JPEGs this undo deletes
    std::unordered_set<std::string> new_keys_;                 // through temporaries only
    std::unordered_map<std::string, std::string> live_names_;  // folder part -> its name
    std::string copy_name_;                                    // copy mode only
    bool halted_ = false;
    // The record lost entries (damaged or cut by hand): a phase planned again may have been under
    // way, so its chains are settled by the names the folder holds before they go on.
    bool uncertain_ = false;
};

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

void Undo::plan(std::uint32_t phase) {
    // Only steps change the folder: after a phase without any, its listings still hold.
    if (!record_.steps.empty())
        names_.forget();
    record_.steps.clear();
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
            source[i] = temporary_rename_name(old_name(i));
        else
            continue;
        if (!names_.present(source[i])) {
            // Stepped aside in a phase whose entry a damaged record lost: it goes on from there.
            if (states[i].is == Is::pending && names_.present(temporary_rename_name(old_name(i)))) {
                states[i] = {Is::aside};
                source[i] = temporary_rename_name(old_name(i));
            } else if (!uncertain_ || phase == kAside) {
                states[i] = {Is::gone};
                continue;
            }  // else its chain may have taken it on: settled with the chain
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
                {source[i], temporary_rename_name(old_name(i)), What::aside, i, false});
        }
        return;
    }
    for (const std::uint32_t s : starts) {
        if (names_.present(old_name(s)) && !uncertain_) {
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
                    {new_name(i), temporary_rename_name(old_name(i)), What::aside, i, false});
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
        if (!names_.present(temporary_rename_name(old_name(i)))) {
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
        record_.steps.push_back({temporary_rename_name(old_name(i)),
                                 stays.contains(i) ? new_name(i) : old_name(i),
                                 stays.contains(i) ? What::back : What::rename, i, false});
}

void Undo::plan_companions() {
    if (record_.copy_mode) {
        for (std::uint32_t i = 0; i < record_.copied_pairs.size(); ++i) {
            if (record_.copied_states[i].is != Is::pending)
                continue;
            std::string copy = copy_name_ + "/" + record_.copied_pairs[i].new_name;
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

void Undo::run_steps(const UndoJournalRead* resume) {
    auto& steps = record_.steps;
    for (std::size_t begin = 0, end = 0; begin < steps.size() && !halting(); begin = end) {
        end = begin + 1;
        while (end < steps.size() && steps[end].joins)
            ++end;
        if (!resume) {
            run_chain(begin, end);
        } else {
            // The steps whose end the record holds stand as it says; the chain goes on from the
            // first one without, settled by the names the folder holds.
            std::size_t first = begin;
            const auto& known = resume->step_ended;
            while (first < end && first < known.size() && known[first])
                ++first;
            if (first > begin && resume->chain_stops[first - 1])
                mark_steps(first, end, Is::blocked, false);
            else if (first < end)
                settle_chain(first, end);
        }
        journal_.flush();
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
            mark_steps(begin, begin + 1, Is::done, true);
        return;
    }
    const std::size_t length = end - begin;
    std::vector<std::size_t> free_names;
    if (!names_.present(steps[begin].to))
        free_names.push_back(0);
    for (std::size_t k = 0; k < length; ++k)
        if (!names_.present(steps[begin + k].from))
            free_names.push_back(k + 1);
    if (free_names.size() == length + 1)
        return mark_steps(begin, end, Is::gone, true);
    if (free_names.empty())  // something not of the run took the free name: the chain stops
        return mark_steps(begin, end, length == 1 ? Is::blocked : Is::unknown, false);
    mark_steps(begin, begin + free_names.front(), Is::done, true);
    mark_steps(begin + free_names.front(), begin + free_names.back(), Is::unknown, true);
    run_chain(begin + free_names.back(), end);
}

void Undo::run_chain(std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
        const bool goes_on = execute(record_.steps[k]);
        ended(k, goes_on);
        if (!goes_on)  // the file stayed: the names the rest of the chain would take stay held
            return mark_steps(k + 1, end, Is::blocked, false);
    }
}

void Undo::ended(std::size_t k, bool goes_on) {
    journal_.step(record_.phase, k, state_of(record_.steps[k]), goes_on);
    if (log_.buffered() >= kLogBatchBytes)
        write_log();
}

// A file that stepped aside and could not go on (the system refused, or its place could not be
// told) takes its old name where free, else the name the run gave it, marked as the run left it.
void Undo::bring_back_temporaries() {
    for (std::uint32_t i = 0; i < record_.renamed_pairs.size(); ++i) {
        UndoState& state = record_.renamed_states[i];
        if (state.is == Is::done || state.is == Is::pending || state.is == Is::nothing)
            continue;
        auto from = folders_.entry(temporary_rename_name(old_name(i)));
        if (!from || !fs::exists_at(from->dir, from->name))
            continue;
        hook("rename");
        if (auto to = folders_.entry(old_name(i)); to && rename_no_overwrite(*from, *to)) {
            state = {Is::done};
            log_.add(log_line("undo-rename", new_name(i), old_name(i)));
        } else if (auto back = folders_.entry(new_name(i));
                   back && rename_no_overwrite(*from, *back)) {
            if (!stamped_.contains(old_name(i)))
                stamp_.write_renamed_stamp(back->path());
            state = {Is::blocked};
        }
    }
}

bool Undo::record_phase(fs::OsError& error) {
    hook("record");
    fs::Result<void> written;
    if (journal_.is_open())
        written = journal_.phase(record_);
    else if (auto created = UndoJournal::create(fs::path_through(folders_.root()), record_))
        journal_ = std::move(*created);
    else
        written = std::unexpected(created.error());
    if (!written)
        error = written.error();
    return written.has_value();
}

void Undo::write_log() {
    if (log_.buffered() == 0)
        return;
    const auto st = fs::stat(log_.path(), false);
    journal_.batch(st ? st->size : 0, log_.buffered());
    hook("log");
    log_.finish(log_issues_);
    hook("logged");
    journal_.batch_written();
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
    if (marked && step.what != What::back)
        stamp_.remove_renamed_stamp_of_run_file(from->dir, from->name);
    if (auto r = rename_no_overwrite(*from, *to); !r) {
        if (marked && step.what != What::back)
            stamp_.write_renamed_stamp(from->path());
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

void Undo::mark_steps(std::size_t begin, std::size_t end, Is is, bool goes_on) {
    for (std::size_t k = begin; k < end; ++k) {
        const UndoStep& step = record_.steps[k];
        if (is == Is::done)
            mark_done(step);
        else
            state_of(step) = {step.what == What::move && is == Is::blocked ? Is::exists : is};
        ended(k, goes_on);
    }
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
            if (auto line = undo_step_line(record_, step))
                log_.add(*line);
    }
}

Outcome Undo::run(const UndoJournalRead* resume, fs::OsError& error) {
    if (resume) {
        uncertain_ = resume->damaged > 0;
        // The lines of steps that ended after the last batch the log is known to hold.
        for (const std::string& line : resume->unlogged)
            log_.add(line);
        if (record_.phase > kStart) {
            names_.forget();
            run_steps(resume);
        }
    }
    const UndoJournalRead settle_all;
    for (std::uint32_t phase = record_.phase + 1; phase < kEnd && !halted_; ++phase) {
        if (record_.copy_mode && phase != kCompanions)
            continue;
        plan(phase);
        if (record_.steps.empty())
            continue;
        record_.phase = phase;
        write_log();
        if (!record_phase(error))
            return journal_.is_open() ? Outcome::stopped : Outcome::refused;
        run_steps(uncertain_ ? &settle_all : nullptr);
    }
    if (halted_) {
        write_log();
        (void)journal_.sync();
        return Outcome::halted;
    }
    // No phase had steps: the plan alone is recorded, before anything moves.
    if (!journal_.is_open() && !record_phase(error))
        return Outcome::refused;
    bring_back_temporaries();
    // Only folders the run made go, once empty: a folder that was there before stays.
    for (const std::string& entry : record_.moved_files)
        folders_.remove_if_empty(folder_part(live_path(entry)));
    for (auto it = record_.created_folders.rbegin(); it != record_.created_folders.rend(); ++it)
        folders_.remove_if_empty(*it);
    write_log();
    return Outcome::done;
}

UndoResult Undo::result() {
    UndoResult out;
    auto& errors = out.errors;
    // Tells each file that is not back; true for one that is.
    const auto told = [&](const UndoState& state, const std::string& name, OpKind op,
                          IssueKind blocked) {
        switch (state.is) {
            case Is::done:
            case Is::nothing:
                break;
            case Is::blocked:
            case Is::exists:
                errors.push_back({std::move(blocked), name, op});
                break;
            case Is::gone:
                errors.push_back(op_error(op, name, fs::OsError{ENOENT}));
                break;
            case Is::failed:
                if (state.code == ELOOP)
                    errors.push_back(
                        folder_issue(folders_, op, name, folder_part(name), fs::OsError{ELOOP}));
                else
                    errors.push_back(op_error(op, name, fs::OsError{state.code}));
                break;
            case Is::pending:
            case Is::aside:
                if (halted_)
                    break;  // not reached before the stop: the next opening does it
                [[fallthrough]];
            default:  // where it is cannot be told
                errors.push_back({issue::NotTheRunsFile{}, name, op});
        }
        return state.is == Is::done;
    };
    for (std::size_t i = 0; i < record_.renamed_pairs.size(); ++i) {
        const RenamePair& pair = record_.renamed_pairs[i];
        out.renames_undone += told(record_.renamed_states[i], pair.new_name, OpKind::undo,
                                   issue::TargetExists{pair.old_name});
    }
    for (std::size_t i = 0; i < record_.moved_files.size(); ++i)
        out.moved_back += told(record_.moved_states[i], record_.moved_files[i], OpKind::undo,
                               issue::ExistsInFolder{});
    for (std::size_t i = 0; i < record_.converted_pairs.size(); ++i)
        told(record_.converted_states[i], record_.converted_pairs[i].new_name, OpKind::undo,
             issue::NotTheRunsFile{});
    for (std::size_t i = 0; i < record_.copied_pairs.size(); ++i)
        out.renames_undone += told(record_.copied_states[i], record_.copied_pairs[i].new_name,
                                   OpKind::undoCopy, issue::NotTheRunsFile{});
    errors.insert(errors.end(), log_issues_.begin(), log_issues_.end());
    // What cannot come back: the files the run deleted to resolve duplicates, and the conversions
    // whose original the run deleted.
    if (!record_.copy_mode) {
        out.converted_originals = record_.originals_kept ? 0 : record_.converted_pairs.size();
        out.unrecoverable = record_.deleted + out.converted_originals;
    }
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
    record.deleted = report.copy_mode ? 0 : report.deleted;
    return record;
}

// A record that cannot be acted on (its plan unreadable, or of an older version's form): set
// aside for the user to see, and told.
UndoResult set_record_aside(int root, const std::string& file_name, bool older) {
    UndoResult result;
    const bool aside = set_undo_record_aside(root, file_name);
    result.errors.push_back(
        {issue::RecordSetAside{aside ? std::string(kUndoRecordAsideName) : file_name, older},
         file_name, OpKind::undo});
    result.unfinished = !aside;
    return result;
}

// Whether the folder stands as the record's undo left it: no file it tells back under its old
// name is under the run's name with its old name free, and each file it tells under its
// temporary name is there (unless a step under way may have moved it since). A record brought
// back (by a backup) after a later run renamed those files again is of no undo of the folder as
// it is now.
bool stands_in(FolderMaker& folders, const UndoRecord& record,
               const std::vector<bool>& step_ended) {
    std::unordered_set<std::uint32_t> in_flight;
    for (std::size_t k = 0; k < record.steps.size(); ++k)
        if (k >= step_ended.size() || !step_ended[k])
            if (record.steps[k].what == What::rename || record.steps[k].what == What::back)
                in_flight.insert(record.steps[k].index);
    UndoNames names(folders);
    for (std::uint32_t i = 0; i < record.renamed_pairs.size(); ++i) {
        const Is is = i < record.renamed_states.size() ? record.renamed_states[i].is : Is::pending;
        const RenamePair& pair = record.renamed_pairs[i];
        if (is == Is::done && !names.present(pair.old_name) && names.present(pair.new_name))
            return false;
        if (is == Is::aside && !in_flight.contains(i) &&
            !names.present(temporary_rename_name(pair.old_name)))
            return false;
    }
    return true;
}

bool holds_the_run(FolderMaker& folders, const ApplyReport& report) {
    UndoNames names(folders);
    return !report.renamed_pairs.empty() &&
           std::all_of(report.renamed_pairs.begin(), report.renamed_pairs.end(),
                       [&](const RenamePair& pair) { return names.present(pair.new_name); });
}

// The result with what became of the record: it goes once the undo is done.
UndoResult with_outcome(UndoResult result, Outcome outcome, const fs::OsError& error, int root) {
    if (outcome == Outcome::stopped) {
        // What is left is finished at the next opening of the folder, once it can be written.
        result.errors.push_back({issue::RecordStays{std::string(kUndoRecordName), error.code},
                                 std::string(kUndoRecordName), OpKind::undo});
        result.unfinished = true;
    } else if (outcome == Outcome::halted) {
        // The process is ending: the record stays, and the next opening finishes the undo.
        result.unfinished = true;
    } else if (!remove_undo_record(root)) {
        result.unfinished = true;
    }
    return result;
}

}  // namespace

std::expected<UndoResult, UndoRefused> undo_last_run(const std::filesystem::path& folder,
                                                     const ApplyReport& report, bool english,
                                                     const RenameStamp& stamp,
                                                     const FileOpHook& before_op,
                                                     const std::function<bool()>& stop) {
    using Why = UndoRefused::Why;
    // The chosen folder is held by one handle for the whole undo. A link now at its path where
    // the run found a folder is followed only to the folder the run left (moved to another
    // disk, a link left behind): one that holds every file of the run under the name it gave.
    FolderMaker folders(folder);
    if (folders.root() < 0)
        return std::unexpected(UndoRefused{Why::folder, {folders.root_error()}});
    if (path_is_link(folder) && !report.folder_is_link && !holds_the_run(folders, report))
        return std::unexpected(UndoRefused{Why::other_run, {ELOOP}});
    // An undo cut short is finished first: its record must not be written over.
    if (has_unfinished_undo(folders.root_path()))
        return std::unexpected(UndoRefused{Why::unfinished, {EBUSY}});

    UndoRecord record = record_of(report, english);
    UndoJournal journal;
    Undo undo(folders, record, journal, stamp, before_op, stop);
    if (!has_work(record))
        return undo.result();
    fs::OsError error;
    const Outcome outcome = undo.run(nullptr, error);
    if (outcome == Outcome::refused) {
        (void)remove_undo_record(folders.root());
        return std::unexpected(UndoRefused{Why::record, error});
    }
    return with_outcome(undo.result(), outcome, error, folders.root());
}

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
    const fs::Path through = fs::path_through(root);
    const bool whole = found->journal.has_value();
    if (found->file_name == kUndoRecordTmpName) {
        // A record is only ever written whole under this name, then takes its own: a torn one
        // was cut short before the undo touched a file.
        if (!whole ||
            !fs::rename_replace_at(root, found->file_name, root, std::string(kUndoRecordName))) {
            (void)remove_undo_record(root);
            return std::nullopt;
        }
        found->file_name = std::string(kUndoRecordName);
    }
    if (!whole)
        return set_record_aside(root, found->file_name, found->older_form);
    UndoJournalRead& read = *found->journal;
    // A record that lost entries may lag behind the folder: it is not held to it.
    if (read.damaged == 0 && !stands_in(folders, read.record, read.step_ended))
        return set_record_aside(root, found->file_name, false);

    // Written anew first, as it stands: the finish goes on only where the folder can be written
    // (the record has to go at the end anyway); else nothing is touched, and the record stays.
    if (auto rewritten =
            fs::write_own_file_atomically(through / std::string(kUndoRecordName),
                                          through / std::string(kUndoRecordTmpName), found->bytes);
        !rewritten)
        return with_outcome({}, Outcome::stopped, rewritten.error(), root);
    auto opened = UndoJournal::reopen(through, std::move(found->bytes));
    if (!opened)
        return with_outcome({}, Outcome::stopped, opened.error(), root);
    UndoJournal journal = std::move(*opened);
    if (read.open_batch) {
        // A kill between writing a batch of lines and recording it: the log's length alone
        // tells whether they reached it (its text is the user's, never read).
        const auto st = fs::stat(through / std::string(kRenameLogName), false);
        const std::uint64_t size = st && st->type == fs::FileType::regular ? st->size : 0;
        if (size >= read.open_batch->first + read.open_batch->second) {
            read.unlogged.erase(
                read.unlogged.begin(),
                read.unlogged.begin() + static_cast<std::ptrdiff_t>(read.batch_lines));
            journal.batch_written();
        } else {
            journal.batch_dropped();
        }
    }
    Undo undo(folders, read.record, journal, stamp, before_op, stop);
    fs::OsError error;
    const Outcome outcome = undo.run(&read, error);
    return with_outcome(undo.result(), outcome, error, root);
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
    const auto found = find_undo_record(folders.root());
    if (found && found->journal)
        return undo_temporaries(found->journal->record);
    return {};
}

}  // namespace qvx
