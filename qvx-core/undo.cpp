#include "qvx-core/undo.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_identity.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/content_id.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/undo_log.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx {

namespace {

std::pair<std::string, std::string> split_dir(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

// The temporary name a file passes through on its way back to `old_name`: the one an apply
// uses, which the next folder open gives back to `old_name` when a kill comes between.
std::string temporary_name(std::string_view old_name) {
    const auto [dir, file] = split_dir(std::string(old_name));
    return dir.empty() ? std::string(kTempRenamePrefix) + file
                       : dir + "/" + std::string(kTempRenamePrefix) + file;
}

// The identities a resumed undo goes by: those each file had when the undo began.
struct RunIds {
    FileIds renamed;
    FileIds moved;
    FileIds converted;
    FileIds copied;
};

std::optional<ContentId> id_at(const FileIds& ids, std::size_t i) {
    return i < ids.size() ? ids[i] : std::nullopt;
}

// One undo: the report of the run, and in a resumed undo the identities its record holds.
// Every file is named relative to a handle of its folder opened beneath the chosen folder's
// handle (`folders`) just before its step.
class Undo {
  public:
    Undo(FolderMaker& folders, const ApplyReport& report, bool english, const RenameStamp& stamp,
         const FileOpHook& step, const RunIds* resume,
         const std::unordered_set<std::string>* logged)
        : folders_(folders),
          report_(report),
          english_(english),
          stamp_(stamp),
          step_(step),
          resume_(resume),
          logged_(logged),
          log_path_(folders.root_path() / std::string(kRenameLogName)),
          log_(log_path_) {
        if (resume)
            ids_ = *resume;
    }

    // The record a fresh undo writes before its first operation: what the report says, and the
    // identity of every file the undo will move or delete, as it is now.
    UndoRecord record();
    // Writes the line that ties the record to this run into the log, durably, before the record
    // itself; its number, or none when the log cannot take it (told as a log issue).
    std::optional<std::uint64_t> open_in_log();
    // Takes that line back: the undo did not go ahead.
    void close_in_log(const UndoRecord& record) {
        if (record.run)
            log_.take_back(record.log_offset);
    }
    UndoResult run();

  private:
    enum class Where : std::uint8_t {
        at_new,        // at its new name (a resumed undo: proved by its identity)
        at_temporary,  // on its way back, under the temporary name of its old one
        done,          // back under its old name
        unknown,       // no name of it holds that file: left as it is
        gone,          // the file was not there when the undo began
    };

    bool exists(std::string_view relative) {
        auto at = folders_.entry(relative);
        return at && fs::exists_at(at->dir, at->name);
    }
    // Something holds the name: the folder lists it (letter case aside where the file system
    // folds it), which a name a FUSE driver still resolves from before a rename does not.
    bool taken(std::string_view relative) {
        auto at = folders_.entry(relative);
        return at && fs::exists_at(at->dir, at->name) && fs::listed_ignoring_case(at->path());
    }
    std::optional<ContentId> id_of(std::string_view relative) {
        auto at = folders_.entry(relative);
        return at ? content_id_at(at->dir, at->name) : std::nullopt;
    }
    // The file at `relative` holds the bytes `id` stands for (its size is looked at first).
    bool holds(std::string_view relative, const ContentId& id) {
        auto at = folders_.entry(relative);
        return at && regular_size_at(at->dir, at->name) == id.size &&
               content_id_at(at->dir, at->name) == id;
    }
    // The name is listed, byte for byte, by its folder as it was when the resume began.
    bool listed(std::string_view relative);
    // Which of `names` holds the file `id`, as its folder lists it; -1 for none or more than one.
    int holder(const std::optional<ContentId>& id, std::initializer_list<std::string_view> names);
    bool logged(const std::string& line) const { return logged_ && logged_->contains(line); }
    // Each step's line goes to the log as soon as the step is done, so that the log says what
    // was undone. A line that cannot be written is told once, as a log issue.
    // (A kill may come between a step and its line: the hook is told before the line too.)
    void log(const std::string& line);
    void step(std::string_view what) {
        if (step_)
            step_(what);
    }
    std::string live_path(const std::string& entry);

    void locate_all();
    void undo_renames();
    bool needs_temporary(const RenamePair& pair) const {
        return new_keys_.contains(name_key(pair.old_name));
    }
    void restore_straight(const RenamePair& pair);
    bool move_aside(const RenamePair& pair);
    void finish(const RenamePair& pair, bool unmark_first, bool stays);
    void finish_all(const std::vector<std::pair<const RenamePair*, bool>>& aside);
    void move_back();
    void delete_file(const std::string& name, const std::string& shown,
                     const std::optional<ContentId>& id, Where where, OpKind op,
                     const std::string& line, bool counts);
    void delete_jpegs();
    void delete_copies();

    FolderMaker& folders_;
    const ApplyReport& report_;
    const bool english_;
    const RenameStamp& stamp_;
    const FileOpHook& step_;
    const RunIds* resume_;                           // none in a fresh undo
    RunIds ids_;                                     // each file's identity when the undo began
    const std::unordered_set<std::string>* logged_;  // none in a fresh undo
    const std::filesystem::path log_path_;
    UndoResult result_;
    std::unordered_set<std::string> stamped_;
    std::unordered_set<std::string> new_keys_;
    std::vector<const RenamePair*> deferred_;        // waiting for a JPEG to go
    std::map<std::string, std::string> live_names_;  // folder part -> live-photo folder's name
    std::unordered_map<std::string, std::unordered_set<std::string>> listings_;
    std::vector<Where> renamed_at_, moved_at_, converted_at_, copied_at_;  // resume only
    UndoLog log_;
};

std::optional<std::uint64_t> Undo::open_in_log() {
    std::uint64_t run = 0;
    if (::getrandom(&run, sizeof run, 0) != static_cast<ssize_t>(sizeof run))
        return std::nullopt;
    if (!log_.start(undo_start_line(run), result_.errors))
        return std::nullopt;
    return run;
}

void Undo::log(const std::string& line) {
    step("log");
    log_.add(line, result_.errors);
}

bool Undo::listed(std::string_view relative) {
    const std::string dir(folder_part(relative));
    auto it = listings_.find(dir);
    if (it == listings_.end()) {
        std::unordered_set<std::string> names;
        if (auto at = folders_.entry(relative))
            if (auto list = fs::list_dir(fs::path_through(at->dir)))
                for (auto& e : *list)
                    names.insert(std::move(e.name));
        it = listings_.emplace(dir, std::move(names)).first;
    }
    const auto slash = relative.rfind('/');
    return it->second.contains(
        std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1)));
}

int Undo::holder(const std::optional<ContentId>& id,
                 std::initializer_list<std::string_view> names) {
    if (!id)
        return -1;
    int found = -1;
    int i = 0;
    for (const std::string_view name : names) {
        if (listed(name) && holds(name, *id)) {
            if (found >= 0)
                return -1;  // the same bytes under two names: which is the run's cannot be told
            found = i;
        }
        ++i;
    }
    return found;
}

std::string Undo::live_path(const std::string& entry) {
    const auto [dir, file] = split_dir(entry);
    auto it = live_names_.find(dir);
    if (it == live_names_.end())
        it = live_names_
                 .emplace(dir, find_language_folder(join_relative_path(folders_.root_path(), dir),
                                                    kLivePhotoFolderNames, english_)
                                   .filename()
                                   .string())
                 .first;
    return dir.empty() ? it->second + "/" + file : dir + "/" + it->second + "/" + file;
}

std::string copy_folder_name(FolderMaker& folders, bool english) {
    return find_language_folder(folders.root_path(), kCopyFolderNames, english).filename().string();
}

UndoRecord Undo::record() {
    UndoRecord record;
    record.renamed_pairs = report_.renamed_pairs;
    record.moved_files = report_.moved_files;
    record.converted_pairs = report_.converted_pairs;
    record.copied_pairs = report_.copied_pairs;
    record.stamped_before = report_.stamped_before;
    record.created_folders = report_.created_folders;
    for (const auto& pair : report_.renamed_pairs)
        record.renamed_ids.push_back(id_of(pair.new_name));
    for (const auto& entry : report_.moved_files)
        record.moved_ids.push_back(id_of(live_path(entry)));
    for (const auto& pair : report_.converted_pairs)
        record.converted_ids.push_back(id_of(pair.new_name));
    if (report_.copy_mode) {
        const std::string copy_name = copy_folder_name(folders_, english_);
        for (const auto& pair : report_.copied_pairs)
            record.copied_ids.push_back(id_of(copy_name + "/" + pair.new_name));
    } else {
        record.copied_ids.assign(report_.copied_pairs.size(), std::nullopt);
    }
    // Two files of the run with the same bytes (hard links of one photo, or copies) are each
    // looked for among their own names only, so each still goes back.
    const auto log_stat = fs::stat(log_path_, false);
    record.log_offset = log_stat ? log_stat->size : 0;
    ids_ = RunIds{record.renamed_ids, record.moved_ids, record.converted_ids, record.copied_ids};
    record.english = english_;
    record.copy_mode = report_.copy_mode;
    record.originals_kept = report_.originals_kept;
    return record;
}

// A resumed undo finds every file of the run before it moves any: by the identity the file
// had when the undo began, under the names the folder lists. A file of the run is moved only
// by its own step, so where each was found stays true while the others move.
void Undo::locate_all() {
    const auto place = [&](const std::optional<ContentId>& id, int at, Where when_missing) {
        if (!id)
            return Where::gone;
        return at < 0 ? when_missing : static_cast<Where>(at);
    };
    static_assert(static_cast<int>(Where::at_new) == 0 &&
                  static_cast<int>(Where::at_temporary) == 1 && static_cast<int>(Where::done) == 2);
    const auto& pairs = report_.renamed_pairs;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto id = id_at(ids_.renamed, i);
        const std::string temporary = temporary_name(pairs[i].old_name);
        renamed_at_.push_back(place(
            id, holder(id, {pairs[i].new_name, temporary, pairs[i].old_name}), Where::unknown));
    }
    for (std::size_t i = 0; i < report_.moved_files.size(); ++i) {
        const auto id = id_at(ids_.moved, i);
        const std::string& entry = report_.moved_files[i];
        const int at = holder(id, {live_path(entry), entry});
        // at the live-photo folder: still to move (at_new); at its place: done
        moved_at_.push_back(place(id, at < 0 ? -1 : (at == 0 ? 0 : 2), Where::unknown));
    }
    for (std::size_t i = 0; i < report_.converted_pairs.size(); ++i) {
        const auto id = id_at(ids_.converted, i);
        const std::string& jpeg = report_.converted_pairs[i].new_name;
        converted_at_.push_back(
            place(id, holder(id, {jpeg}), exists(jpeg) ? Where::unknown : Where::done));
    }
    if (report_.copy_mode) {
        const std::string copy_name = copy_folder_name(folders_, english_);
        for (std::size_t i = 0; i < report_.copied_pairs.size(); ++i) {
            const auto id = id_at(ids_.copied, i);
            const std::string copy = copy_name + "/" + report_.copied_pairs[i].new_name;
            copied_at_.push_back(
                place(id, holder(id, {copy}), exists(copy) ? Where::unknown : Where::done));
        }
    }
    listings_.clear();
}

void Undo::restore_straight(const RenamePair& pair) {
    auto new_at = folders_.entry(pair.new_name);
    auto old_at = folders_.entry(pair.old_name);
    if (!new_at || !old_at) {
        const std::string& failed = new_at ? pair.old_name : pair.new_name;
        result_.errors.push_back(folder_issue(folders_, OpKind::undo, pair.new_name,
                                              folder_part(failed),
                                              new_at ? old_at.error() : new_at.error()));
        return;
    }
    const auto new_path = new_at->path();
    // The mark goes first: a file back under its old name must never carry it (the scan would
    // leave it out for good), while a file without it under its new name is merely offered
    // again.
    const bool unmark = !stamped_.contains(pair.old_name);
    step("rename back");
    if (unmark)
        stamp_.remove_renamed_stamp(new_path);
    if (auto r = rename_no_overwrite(*new_at, *old_at); !r) {
        if (unmark)
            stamp_.write_renamed_stamp(new_path);
        // A taken old name is reported as such whatever else went wrong.
        if (fs::exists_at(old_at->dir, old_at->name))
            result_.errors.push_back(
                {issue::TargetExists{pair.old_name}, pair.new_name, OpKind::undo});
        else
            result_.errors.push_back(op_error(OpKind::undo, pair.new_name, r.error()));
        return;
    }
    ++result_.renames_undone;
    log(log_line("undo-rename", pair.new_name, pair.old_name));
}
// The file leaves its new name for the temporary name of its old one, because the old name is
// a new name of the run that another of its files may still hold.
bool Undo::move_aside(const RenamePair& pair) {
    const std::string temporary = temporary_name(pair.old_name);
    auto new_at = folders_.entry(pair.new_name);
    auto temp_at = folders_.entry(temporary);
    if (!new_at || !temp_at) {
        const std::string& failed = new_at ? pair.old_name : pair.new_name;
        result_.errors.push_back(folder_issue(folders_, OpKind::undo, pair.new_name,
                                              folder_part(failed),
                                              new_at ? temp_at.error() : new_at.error()));
        return false;
    }
    const auto new_path = new_at->path();
    const bool unmark = !stamped_.contains(pair.old_name);
    step("rename aside");
    // Unmarked before it moves: a kill now leaves a file that the next open puts under its old
    // name, where it must not carry the mark.
    if (unmark)
        stamp_.remove_renamed_stamp(new_path);
    if (auto r = rename_no_overwrite(*new_at, *temp_at); !r) {
        if (unmark)
            stamp_.write_renamed_stamp(new_path);
        result_.errors.push_back(op_error(OpKind::undo, pair.new_name, r.error()));
        return false;
    }
    return true;
}

// The file goes from the temporary name to its old name. With `stays`, or when the old name is
// still taken (by a file that is not of the run, or by one of the run that could not leave it),
// it goes back to its new name instead, with an issue.
void Undo::finish(const RenamePair& pair, bool unmark_first, bool stays) {
    const std::string temporary = temporary_name(pair.old_name);
    auto temp_at = folders_.entry(temporary);
    auto old_at = folders_.entry(pair.old_name);
    if (!temp_at || !old_at) {
        result_.errors.push_back(folder_issue(folders_, OpKind::undo, pair.new_name,
                                              folder_part(pair.old_name),
                                              temp_at ? old_at.error() : temp_at.error()));
        return;  // left under the temporary name, which the next open gives back
    }
    const bool unmark = !stamped_.contains(pair.old_name);
    if (stays) {
        result_.errors.push_back({issue::TargetExists{pair.old_name}, pair.new_name, OpKind::undo});
    } else {
        if (unmark && unmark_first)
            stamp_.remove_renamed_stamp(temp_at->path());
        step("rename back");
        if (auto r = rename_no_overwrite(*temp_at, *old_at); r) {
            ++result_.renames_undone;
            log(log_line("undo-rename", pair.new_name, pair.old_name));
            return;
        } else if (fs::exists_at(old_at->dir, old_at->name)) {
            result_.errors.push_back(
                {issue::TargetExists{pair.old_name}, pair.new_name, OpKind::undo});
        } else {
            result_.errors.push_back(op_error(OpKind::undo, pair.new_name, r.error()));
        }
    }
    auto new_at = folders_.entry(pair.new_name);
    step("rename aside");
    if (new_at && rename_no_overwrite(*temp_at, *new_at)) {
        if (unmark)
            stamp_.write_renamed_stamp(new_at->path());
    }
    // Otherwise it stays under the temporary name, which the next folder open gives back.
}

// Of the files under temporary names, those that cannot take their old names: the name is held
// now (by a file that is not of the run, or one of the run that stayed under its new name), or
// it is the new name of a file that goes back there. Those go back first, while their new names
// are still free; then the others take their old names.
void Undo::finish_all(const std::vector<std::pair<const RenamePair*, bool>>& aside) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_old;
    for (std::size_t i = 0; i < aside.size(); ++i)
        by_old[aside[i].first->old_name].push_back(i);
    std::vector<bool> stays(aside.size(), false);
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < aside.size(); ++i)
        if (taken(aside[i].first->old_name)) {
            stays[i] = true;
            work.push_back(i);
        }
    while (!work.empty()) {
        const std::size_t i = work.back();
        work.pop_back();
        const auto it = by_old.find(aside[i].first->new_name);
        if (it == by_old.end())
            continue;
        for (const std::size_t j : it->second)
            if (!stays[j]) {
                stays[j] = true;
                work.push_back(j);
            }
    }
    for (std::size_t i = 0; i < aside.size(); ++i)
        if (stays[i])
            finish(*aside[i].first, aside[i].second, true);
    for (std::size_t i = 0; i < aside.size(); ++i)
        if (!stays[i])
            finish(*aside[i].first, aside[i].second, false);
}

void Undo::undo_renames() {
    const auto& pairs = report_.renamed_pairs;
    stamped_.insert(report_.stamped_before.begin(), report_.stamped_before.end());
    // An old name that is a new name of the run (a chain, a swap, a cycle, or a change of letter
    // case only) may be held by another file of the run still to go back: such files go through
    // a temporary name, as the apply did, so that the names never meet.
    for (const auto& pair : pairs)
        new_keys_.insert(name_key(pair.new_name));

    // A rename whose old name is now held by a JPEG that this undo deletes (the JPEG of a kept
    // HEIC original took the name a same-second JPEG left) waits until that JPEG is gone.
    std::unordered_set<std::string> jpegs_to_delete;
    if (report_.originals_kept)
        for (const auto& pair : report_.converted_pairs)
            jpegs_to_delete.insert(pair.new_name);
    std::vector<const RenamePair*> deferred;
    std::vector<std::pair<const RenamePair*, bool>> aside;  // (pair, found there by a resume)

    // In the reverse order of the run; every file that goes through a temporary name leaves its
    // new name before any of them takes its old name.
    for (std::size_t i = pairs.size(); i-- > 0;) {
        const RenamePair& pair = pairs[i];
        const std::string line = log_line("undo-rename", pair.new_name, pair.old_name);
        switch (resume_ ? renamed_at_[i] : Where::at_new) {
            case Where::done:
                ++result_.renames_undone;
                if (!logged(line))
                    log(line);
                continue;
            case Where::at_temporary:
                aside.emplace_back(&pair, true);
                continue;
            case Where::unknown:
                result_.errors.push_back({issue::NotTheRunsFile{}, pair.new_name, OpKind::undo});
                continue;
            case Where::gone:
                result_.errors.push_back({issue::FileGone{}, pair.new_name, OpKind::undo});
                continue;
            case Where::at_new:
                break;
        }
        if (jpegs_to_delete.contains(pair.old_name) && exists(pair.old_name)) {
            deferred.push_back(&pair);
        } else if (needs_temporary(pair)) {
            if (move_aside(pair))
                aside.emplace_back(&pair, false);
        } else {
            restore_straight(pair);
        }
    }
    finish_all(aside);
    deferred_ = std::move(deferred);
}

void Undo::move_back() {
    std::map<std::string, std::string> live_folders;  // folder part -> live-photo folder
    for (std::size_t i = 0; i < report_.moved_files.size(); ++i) {
        const std::string& entry = report_.moved_files[i];
        const std::string from_name = live_path(entry);
        live_folders.emplace(std::string(folder_part(from_name)), std::string());
        const std::string line = log_line("undo-move", from_name, entry);
        switch (resume_ ? moved_at_[i] : Where::at_new) {
            case Where::done:
                ++result_.moved_back;
                if (!logged(line))
                    log(line);
                continue;
            case Where::unknown:
                result_.errors.push_back({issue::NotTheRunsFile{}, entry, OpKind::undo});
                continue;
            case Where::gone:
                result_.errors.push_back({issue::FileGone{}, entry, OpKind::undo});
                continue;
            default:
                break;
        }
        step("move back");
        auto from = folders_.entry(from_name);
        auto to = folders_.entry(entry);
        if (!from || !to) {
            result_.errors.push_back(folder_issue(folders_, OpKind::undo, entry,
                                                  folder_part(from ? entry : from_name),
                                                  from ? to.error() : from.error()));
            continue;
        }
        if (auto r = rename_no_overwrite(*from, *to); !r) {
            if (fs::exists_at(to->dir, to->name))
                result_.errors.push_back({issue::ExistsInFolder{}, entry, OpKind::undo});
            else
                result_.errors.push_back(op_error(OpKind::undo, entry, r.error()));
            continue;
        }
        ++result_.moved_back;
        log(line);
    }
    for (const auto& [dir, unused] : live_folders)
        folders_.remove_if_empty(dir);
}

// Deletes the file of the run at `name`: only the file that carries the identity it had when
// the undo began, never one put at its name since.
// (`shown` is the name its issues carry.)
void Undo::delete_file(const std::string& name, const std::string& shown,
                       const std::optional<ContentId>& id, Where where, OpKind op,
                       const std::string& line, bool counts) {
    if (where == Where::done) {  // a resumed undo found it gone: the interrupted one deleted it
        if (counts)
            ++result_.renames_undone;
        if (!logged(line))
            log(line);
        return;
    }
    if (where == Where::unknown || where == Where::gone) {
        result_.errors.push_back(where == Where::gone ? Issue{issue::FileGone{}, shown, op}
                                                      : Issue{issue::NotTheRunsFile{}, shown, op});
        return;
    }
    step(op == OpKind::undoCopy ? "delete copy" : "delete jpeg");
    auto at = folders_.entry(name);
    if (!at) {
        result_.errors.push_back(folder_issue(folders_, op, shown, folder_part(name), at.error()));
        return;
    }
    if (!fs::exists_at(at->dir, at->name)) {
        result_.errors.push_back(op_error(op, shown, fs::OsError{ENOENT}));
        return;
    }
    if (!id || !holds(name, *id)) {
        result_.errors.push_back({issue::NotTheRunsFile{}, shown, op});
        return;
    }
    if (auto r = fs::unlink_file_at(at->dir, at->name); !r) {
        result_.errors.push_back(op_error(op, shown, r.error()));
        return;
    }
    if (counts)
        ++result_.renames_undone;
    log(line);
}

// JPEGs whose HEIC original is back: the JPEG goes.
void Undo::delete_jpegs() {
    if (!report_.originals_kept)
        return;
    for (std::size_t i = 0; i < report_.converted_pairs.size(); ++i) {
        const auto& pair = report_.converted_pairs[i];
        if (!exists(pair.old_name))
            continue;
        const Where where = resume_ ? converted_at_[i] : Where::at_new;
        delete_file(pair.new_name, pair.new_name, id_at(ids_.converted, i), where, OpKind::undo,
                    log_line("undo-convert", pair.new_name, std::nullopt), false);
    }
}

void Undo::delete_copies() {
    const std::string copy_name = copy_folder_name(folders_, english_);
    for (std::size_t i = 0; i < report_.copied_pairs.size(); ++i) {
        const auto& pair = report_.copied_pairs[i];
        // A copy is deleted only inside the real copy folder, never through a link put at its
        // name or at one of its sub-folders since the run: it is unlinked relative to a handle
        // of its folder opened beneath the chosen folder.
        const std::string copy_path = copy_name + "/" + pair.new_name;
        const Where where = resume_ ? copied_at_[i] : Where::at_new;
        delete_file(copy_path, pair.new_name, id_at(ids_.copied, i), where, OpKind::undoCopy,
                    log_line("undo-copy", copy_path, std::nullopt), true);
    }
}

UndoResult Undo::run() {
    if (resume_)
        locate_all();
    if (!report_.copy_mode) {
        // Counted before this undo adds its own lines (which never record a deletion).
        result_.unrecoverable = read_log(log_path_);
        if (!report_.originals_kept)
            result_.unrecoverable += report_.converted_pairs.size();
        undo_renames();
        move_back();
        delete_jpegs();
        for (const RenamePair* pair : deferred_) {
            if (!needs_temporary(*pair))
                restore_straight(*pair);
            else if (move_aside(*pair))
                finish(*pair, false, false);
        }
    } else {
        delete_copies();
    }
    // Only folders the run made go, once empty: a folder that was there before stays.
    for (auto it = report_.created_folders.rbegin(); it != report_.created_folders.rend(); ++it)
        folders_.remove_if_empty(*it);
    if (log_.has_pending())
        step("log");
    log_.finish(result_.errors);
    return std::move(result_);
}

bool has_work(const ApplyReport& report) {
    return !report.renamed_pairs.empty() || !report.moved_files.empty() ||
           !report.copied_pairs.empty() ||
           (report.originals_kept && !report.converted_pairs.empty());
}

}  // namespace

std::filesystem::path find_language_folder(const std::filesystem::path& base,
                                           const FolderNamePair& names, bool english) {
    const std::string_view chosen = folder_name_in(names, english);
    for (const auto& candidate : folder_name_variants(chosen, names)) {
        const auto path = base / candidate;
        const auto st = fs::stat(path, false);
        if (st && st->type == fs::FileType::directory)
            return path;
    }
    return base / std::string(chosen);
}

void remove_folder_if_empty(const std::filesystem::path& folder) {
    // rmdir removes only an empty folder: the test and the removal are one step.
    (void)fs::remove_dir(folder);
}

namespace {

// The folders on the way to `names` (a/b/c.jpg: a/b and a), deepest first.
std::vector<std::string> folders_deepest_first(const std::vector<std::string>& names) {
    std::unordered_set<std::string> folders;
    for (const auto& name : names)
        for (auto slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
    std::vector<std::string> ordered(folders.begin(), folders.end());
    const auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    return ordered;
}

}  // namespace

void remove_emptied_folders(const std::filesystem::path& base,
                            const std::vector<std::string>& names) {
    for (const auto& f : folders_deepest_first(names))
        remove_folder_if_empty(join_relative_path(base, f));
}

void remove_emptied_folders(FolderMaker& folders, std::string_view base,
                            const std::vector<std::string>& names) {
    for (const auto& f : folders_deepest_first(names))
        folders.remove_if_empty(std::string(base) + "/" + f);
}

std::expected<UndoResult, UndoRefused> undo_last_run(const std::filesystem::path& folder,
                                                     const ApplyReport& report, bool english,
                                                     const RenameStamp& stamp,
                                                     const FileOpHook& before_op) {
    // The chosen folder is held by one handle for the whole undo, and it must be the folder the
    // run worked in: a path that leads elsewhere now (the folder moved, or swapped for a link)
    // undoes nothing there.
    FolderMaker folders(folder);
    if (folders.root() < 0)
        return std::unexpected(UndoRefused{UndoRefused::Why::folder, {folders.root_error()}});
    if (report.folder_id && folder_id(folders.root()) != report.folder_id)
        return std::unexpected(UndoRefused{UndoRefused::Why::folder, {ESTALE}});
    Undo undo(folders, report, english, stamp, before_op, nullptr, nullptr);
    // From the first file operation on, the record lets the next folder open finish an undo
    // killed midway: without it durable, nothing is touched. The log's line goes first, so
    // that a record is never without it where the log can take it.
    bool has_record = false;
    if (has_work(report)) {
        UndoRecord record = undo.record();
        record.run = undo.open_in_log();
        if (auto written = write_undo_record(folders.root(), record); !written) {
            undo.close_in_log(record);
            return std::unexpected(UndoRefused{UndoRefused::Why::record, written.error()});
        }
        has_record = true;
    }
    UndoResult result = undo.run();
    if (has_record)
        (void)remove_undo_record(folders.root());
    return result;
}

namespace {

// Whether the log still holds the line the record's undo wrote into it: a later run starts the
// log anew, so a record of an earlier run (brought back by a backup, or left while the folder
// could not be written) finds it gone. A log that cannot be read at all (deleted, or a link or
// FIFO put at its name) tells nothing either way: the files are then known by their bytes alone.
enum class RunProof : std::uint8_t { same, other, unknown };

RunProof run_in_log(const std::filesystem::path& log_path, const UndoRecord& record) {
    if (!record.run)
        return RunProof::unknown;
    const auto content = fs::read_own_file(log_path, kMaxRenameLogBytes);
    if (!content)
        return RunProof::unknown;
    return content->find(undo_start_line(*record.run)) != std::string::npos ? RunProof::same
                                                                            : RunProof::other;
}

}  // namespace

std::optional<UndoResult> complete_interrupted_undo(const std::filesystem::path& folder,
                                                    const RenameStamp& stamp,
                                                    const FileOpHook& before_op) {
    FolderMaker folders(folder);
    if (folders.root() < 0)
        return std::nullopt;
    auto found = find_undo_record(folders.root());
    if (!found)
        return std::nullopt;
    const int root = folders.root();
    const auto log_path = folders.root_path() / std::string(kRenameLogName);
    if (!found->record && found->file_name == kUndoRecordTmpName) {
        // Cut short before the record was whole: the undo had not touched a file yet.
        (void)remove_undo_record(root);
        return std::nullopt;
    }
    UndoRecord* record = found->record ? &*found->record : nullptr;
    if (!record || record->version < 3 || run_in_log(log_path, *record) == RunProof::other) {
        // Not provably of this run (of an earlier run of the folder, of an older form without
        // identities that a card keeps, or damaged): kept for the user to see, never acted on.
        UndoResult result;
        const bool aside = set_undo_record_aside(root, found->file_name);
        result.errors.push_back(
            {issue::RecordSetAside{aside ? std::string(kUndoRecordAsideName) : found->file_name},
             found->file_name, OpKind::undo});
        result.unfinished = !aside;
        return result;
    }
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
    ApplyReport report;
    report.log_path = log_path;
    report.renamed_pairs = std::move(record->renamed_pairs);
    report.moved_files = std::move(record->moved_files);
    report.converted_pairs = std::move(record->converted_pairs);
    report.copied_pairs = std::move(record->copied_pairs);
    report.stamped_before = std::move(record->stamped_before);
    report.created_folders = std::move(record->created_folders);
    report.copy_mode = record->copy_mode;
    report.originals_kept = record->originals_kept;
    const RunIds ids{std::move(record->renamed_ids), std::move(record->moved_ids),
                     std::move(record->converted_ids), std::move(record->copied_ids)};
    const auto logged = lines_written_since(report.log_path, record->log_offset);
    UndoResult result =
        Undo(folders, report, record->english, stamp, before_op, &ids, &logged).run();
    // Every file is back or told: the record goes. Where it cannot (a folder that cannot be
    // written), it stays and the next opening of the folder tries again.
    if (!remove_undo_record(root) || fs::exists_at(root, std::string(kUndoRecordName)))
        result.unfinished = true;
    return result;
}

}  // namespace qvx
