#include "qvx-core/undo.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.hpp"
#include "platform/fs_identity.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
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

// The log lines an interrupted undo wrote: each record of the log past the length it had when
// the undo began (a record ends at a line feed outside double quotes, as the log quotes names).
std::unordered_set<std::string> lines_written_since(const std::filesystem::path& log_path,
                                                    std::uint64_t offset) {
    std::unordered_set<std::string> lines;
    const auto content = fs::read_own_file(log_path, kMaxRenameLogBytes);
    if (!content || content->size() < offset)
        return lines;  // gone or replaced since: nothing to go by
    std::string_view text = std::string_view(*content).substr(offset);
    if (offset == 0 && text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == '\n' && !quoted) {
            lines.emplace(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    return lines;
}

// One undo: the report of the run, and in a resumed undo the lines the interrupted one logged.
class Undo {
  public:
    Undo(const std::filesystem::path& folder, const ApplyReport& report, bool english,
         const RenameStamp& stamp, const FileOpHook& step,
         const std::unordered_set<std::string>* logged)
        : folder_(folder),
          report_(report),
          english_(english),
          stamp_(stamp),
          step_(step),
          logged_(logged),
          folders_(folder) {}

    UndoResult run();

  private:
    enum class Where : std::uint8_t {
        at_new,         // still under its new name (or to be tried there)
        at_temporary,   // on its way back, under the temporary name
        done,           // back under its old name, and logged
        done_unlogged,  // back under its old name; the kill came before its line
        lost,           // neither here nor there
    };

    std::filesystem::path path_of(std::string_view relative) const {
        return join_relative_path(folder_, relative);
    }
    bool exists(std::string_view relative) const { return fs::exists_no_follow(path_of(relative)); }
    bool logged(const std::string& line) const { return logged_ && logged_->contains(line); }
    // Each step's line goes to the log as soon as the step is done, so that a resumed undo
    // knows what the interrupted one finished and the log says what was undone.
    // (A kill may come between a step and its line: the hook is told before the line too.)
    void log(const std::string& line);
    void step(std::string_view what) {
        if (step_)
            step_(what);
    }

    void undo_renames();
    Where locate(const RenamePair& pair, const std::string& line);
    bool held_by_restored(const std::string& name);
    bool needs_temporary(const RenamePair& pair) const {
        return new_keys_.contains(name_key(pair.old_name));
    }
    void restore_straight(const RenamePair& pair);
    bool move_aside(const RenamePair& pair);
    void finish(const RenamePair& pair, bool unmark_first, bool stays);
    void finish_all(const std::vector<std::pair<const RenamePair*, bool>>& aside);
    void move_back();
    void delete_jpegs();
    void delete_copies();

    const std::filesystem::path& folder_;
    const ApplyReport& report_;
    const bool english_;
    const RenameStamp& stamp_;
    const FileOpHook& step_;
    const std::unordered_set<std::string>* logged_;  // none in a fresh undo
    FolderMaker folders_;
    UndoResult result_;
    std::unordered_set<std::string> stamped_;
    std::unordered_set<std::string> new_keys_;
    std::unordered_map<std::string, std::vector<const RenamePair*>> old_by_key_;  // resume only
    std::vector<const RenamePair*> deferred_;  // waiting for a JPEG to go
    // The log, held open for appending from the first line on (a run of many files would
    // otherwise open it once a file).
    fs::OwnedFd log_fd_;
    bool log_tried_ = false;
};

void Undo::log(const std::string& line) {
    step("log");
    if (!log_tried_) {
        log_tried_ = true;
        auto fd = fs::open_own_file(report_.log_path, fs::OwnAccess::write_append);
        if (!fd && fd.error().code == ENOENT) {
            append_log(report_.log_path, line);  // starts a log that is gone
            fd = fs::open_own_file(report_.log_path, fs::OwnAccess::write_append);
            if (fd)
                log_fd_ = std::move(*fd);
            return;
        }
        if (fd)
            log_fd_ = std::move(*fd);
    }
    // Lines that cannot be written are lost, as every log append's are.
    if (log_fd_.get() >= 0)
        (void)fs::write_all(log_fd_.get(), line.data(), line.size());
}

bool Undo::held_by_restored(const std::string& name) {
    // The file at `name` is the one of another pair that is back under its old name `name`
    // (letter case aside where the file system folds it).
    const auto it = old_by_key_.find(name_key(name));
    if (it == old_by_key_.end())
        return false;
    for (const RenamePair* other : it->second) {
        if (!logged(log_line("undo-rename", other->new_name, other->old_name)))
            continue;
        if (other->old_name == name || fs::same_entry(path_of(other->old_name), path_of(name)))
            return true;
    }
    return false;
}

Undo::Where Undo::locate(const RenamePair& pair, const std::string& line) {
    if (!logged_)
        return Where::at_new;
    // Only the step the kill came after can be done without its line, so a file under the new
    // name is this pair's own unless another pair's file is back there, logged.
    if (exists(temporary_name(pair.old_name)))
        return Where::at_temporary;
    if (logged(line))
        return Where::done;
    if (exists(pair.new_name) && !held_by_restored(pair.new_name))
        return Where::at_new;
    if (exists(pair.old_name))
        return Where::done_unlogged;
    return exists(pair.new_name) ? Where::lost : Where::at_new;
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
        if (fs::exists_no_follow(old_at->path()))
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
        } else if (fs::exists_no_follow(old_at->path())) {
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
        if (exists(aside[i].first->old_name)) {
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
    if (logged_)
        for (const auto& pair : pairs)
            old_by_key_[name_key(pair.old_name)].push_back(&pair);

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
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        const RenamePair& pair = *it;
        const std::string line = log_line("undo-rename", pair.new_name, pair.old_name);
        switch (locate(pair, line)) {
            case Where::done:
                ++result_.renames_undone;
                continue;
            case Where::done_unlogged:
                ++result_.renames_undone;
                log(line);
                continue;
            case Where::at_temporary:
                aside.emplace_back(&pair, true);
                continue;
            case Where::lost:
                result_.errors.push_back(
                    op_error(OpKind::undo, pair.new_name, fs::OsError{ENOENT}));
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
    std::map<std::string, std::filesystem::path> live_folders;
    for (const auto& entry : report_.moved_files) {
        const auto [dir, file] = split_dir(entry);
        auto it = live_folders.find(dir);
        if (it == live_folders.end())
            it = live_folders
                     .emplace(dir, find_language_folder(join_relative_path(folder_, dir),
                                                        kLivePhotoFolderNames, english_))
                     .first;
        const std::string live_name = it->second.filename().string();
        const std::string live_path =
            dir.empty() ? live_name + "/" + file : dir + "/" + live_name + "/" + file;
        const std::string line = log_line("undo-move", live_path, entry);
        if (logged_ && (logged(line) || (!exists(live_path) && exists(entry)))) {
            ++result_.moved_back;
            if (!logged(line))
                log(line);
            continue;
        }
        step("move back");
        auto from = folders_.entry(live_path);
        auto to = folders_.entry(entry);
        if (!from || !to) {
            result_.errors.push_back(folder_issue(folders_, OpKind::undo, entry,
                                                  folder_part(from ? entry : live_path),
                                                  from ? to.error() : from.error()));
            continue;
        }
        if (auto r = rename_no_overwrite(*from, *to); !r) {
            if (fs::exists_no_follow(to->path()))
                result_.errors.push_back({issue::ExistsInFolder{}, entry, OpKind::undo});
            else
                result_.errors.push_back(op_error(OpKind::undo, entry, r.error()));
            continue;
        }
        ++result_.moved_back;
        log(line);
    }
    for (const auto& [dir, path] : live_folders)
        remove_folder_if_empty(path);
}

// JPEGs whose HEIC original is back: the JPEG goes.
void Undo::delete_jpegs() {
    if (!report_.originals_kept)
        return;
    for (const auto& pair : report_.converted_pairs) {
        if (!exists(pair.old_name))
            continue;
        const std::string line = log_line("undo-convert", pair.new_name, std::nullopt);
        if (logged_ && (logged(line) || !exists(pair.new_name))) {
            if (!logged(line))
                log(line);
            continue;
        }
        step("delete jpeg");
        auto jpeg = folders_.entry(pair.new_name);
        if (!jpeg)
            result_.errors.push_back(folder_issue(folders_, OpKind::undo, pair.new_name,
                                                  folder_part(pair.new_name), jpeg.error()));
        else if (auto r = fs::unlink_file_at(jpeg->dir, jpeg->name); !r)
            result_.errors.push_back(op_error(OpKind::undo, pair.new_name, r.error()));
        else
            log(line);
    }
}

void Undo::delete_copies() {
    const auto copy_folder = find_language_folder(folder_, kCopyFolderNames, english_);
    const std::string copy_name = copy_folder.filename().string();
    for (const auto& pair : report_.copied_pairs) {
        // A copy is deleted only inside the real copy folder, never through a link put at its
        // name or at one of its sub-folders since the run: it is unlinked relative to a handle
        // of its folder opened beneath the chosen folder.
        const std::string copy_path = copy_name + "/" + pair.new_name;
        const std::string line = log_line("undo-copy", copy_path, std::nullopt);
        if (logged_ && (logged(line) || !exists(copy_path))) {
            ++result_.renames_undone;
            if (!logged(line))
                log(line);
            continue;
        }
        const std::string copy_dir(folder_part(copy_path));
        step("delete copy");
        auto copy = folders_.entry(copy_path);
        if (!copy) {
            result_.errors.push_back(
                folder_issue(folders_, OpKind::undoCopy, pair.new_name, copy_dir, copy.error()));
            continue;
        }
        if (auto r = fs::unlink_file_at(copy->dir, copy->name); !r) {
            result_.errors.push_back(op_error(OpKind::undoCopy, pair.new_name, r.error()));
            continue;
        }
        ++result_.renames_undone;
        log(line);
    }
}

UndoResult Undo::run() {
    if (!report_.copy_mode) {
        // Counted before this undo adds its own lines (which never record a deletion).
        result_.unrecoverable = read_log(report_.log_path);
        if (!report_.originals_kept)
            result_.unrecoverable += report_.converted_pairs.size();
        // Each file is named relative to handles of its folders opened beneath the chosen
        // folder just before its step: a folder swapped for a link since the run stops the
        // files that would go through it, and nothing outside is renamed, unmarked or deleted.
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
    remove_created_folders(folder_, report_.created_folders);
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

UndoResult undo_last_run(const std::filesystem::path& folder, const ApplyReport& report,
                         bool english, const RenameStamp& stamp, const FileOpHook& before_op) {
    // From the first file operation on, the record lets the next folder open finish an undo
    // killed midway.
    bool has_record = false;
    if (has_work(report)) {
        UndoRecord record;
        record.renamed_pairs = report.renamed_pairs;
        record.moved_files = report.moved_files;
        record.converted_pairs = report.converted_pairs;
        record.copied_pairs = report.copied_pairs;
        record.stamped_before = report.stamped_before;
        record.created_folders = report.created_folders;
        const auto log_stat = fs::stat(report.log_path, false);
        record.log_offset = log_stat ? log_stat->size : 0;
        record.english = english;
        record.copy_mode = report.copy_mode;
        record.originals_kept = report.originals_kept;
        has_record = write_undo_record(folder, record).has_value();
    }
    UndoResult result = Undo(folder, report, english, stamp, before_op, nullptr).run();
    if (has_record)
        remove_undo_record(folder);
    return result;
}

std::optional<UndoResult> complete_interrupted_undo(const std::filesystem::path& folder,
                                                    const RenameStamp& stamp,
                                                    const FileOpHook& before_op) {
    auto record = read_undo_record(folder);
    if (!record)
        return std::nullopt;
    ApplyReport report;
    report.log_path = folder / std::string(kRenameLogName);
    report.renamed_pairs = std::move(record->renamed_pairs);
    report.moved_files = std::move(record->moved_files);
    report.converted_pairs = std::move(record->converted_pairs);
    report.copied_pairs = std::move(record->copied_pairs);
    report.stamped_before = std::move(record->stamped_before);
    report.created_folders = std::move(record->created_folders);
    report.copy_mode = record->copy_mode;
    report.originals_kept = record->originals_kept;
    const auto logged = lines_written_since(report.log_path, record->log_offset);
    UndoResult result = Undo(folder, report, record->english, stamp, before_op, &logged).run();
    remove_undo_record(folder);
    return result;
}

}  // namespace qvx
