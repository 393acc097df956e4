#include "qvx-core/undo_salvage.hpp"

#include <unordered_map>
#include <unordered_set>

#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/undo_names.hpp"

namespace qvx {

namespace {

bool safe_pair(const RenamePair& pair) {
    return is_safe_relative_path(pair.old_name) && is_safe_relative_path(pair.new_name);
}

}  // namespace

std::optional<std::size_t> open_undo_in(const std::vector<LogRecord>& log) {
    // Wherever its end line is: a spreadsheet may have sorted the lines.
    std::unordered_set<std::string> ended;
    for (const LogRecord& line : log)
        if (line.size() >= 2 && line[0] == "undo-end")
            ended.insert(line[1]);
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].size() >= 2 && log[i][0] == "undo-start" && !ended.contains(log[i][1]))
            open = i + 1;
    return open;
}

namespace {

// The names the folder holds, as far as the salvage has changed them since it listed them.
class Held {
  public:
    explicit Held(FolderMaker& folders) : names_(folders) {}
    bool operator()(const std::string& name) {
        if (taken_.contains(name))
            return true;
        return !freed_.contains(name) && names_.present(name);
    }
    void moved(const std::string& from, const std::string& to) {
        taken_.erase(from);
        freed_.insert(from);
        freed_.erase(to);
        taken_.insert(to);
    }

  private:
    UndoNames names_;
    std::unordered_set<std::string> taken_, freed_;
};

}  // namespace

namespace {

// The renames the log tells before the start of its undo under way (`open`: the index past it).
SalvagePairs pairs_of_log(const std::vector<LogRecord>& log, std::size_t open) {
    SalvagePairs out;
    out.asked = true;
    // The apply's "rename" lines come before the undo's start; an old name met twice (a later
    // edited rename) tells no one file and is left out.
    std::vector<RenamePair> lines;
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<bool> twice;
    for (std::size_t i = 0; i + 1 < open; ++i) {
        const LogRecord& line = log[i];
        if (line.size() < 2)
            continue;
        if (line[0] == "move") {
            out.moved_files.push_back(log_name(line[1]));
            continue;
        }
        if (line.size() != 3)
            continue;
        if (line[0] == "convert") {
            out.converted_pairs.push_back({log_name(line[1]), log_name(line[2])});
            continue;
        }
        if (line[0] != "rename")
            continue;
        RenamePair pair{line[1], line[2]};  // as the log has them, until kept below
        if (auto [it, fresh] = seen.emplace(pair.old_name, lines.size()); !fresh) {
            twice[it->second] = true;
            continue;
        }
        lines.push_back(std::move(pair));
        twice.push_back(false);
    }
    std::unordered_set<std::string> undone;
    for (std::size_t i = open; i < log.size(); ++i)
        if (log[i].size() == 3 && log[i][0] == "undo-rename")
            undone.insert(record_key(log[i]));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (twice[i])
            continue;
        const RenamePair& line = lines[i];
        RenamePair pair{log_name(line.old_name), log_name(line.new_name)};
        if (!safe_pair(pair))
            continue;
        out.back.push_back(
            undone.contains(record_key({"undo-rename", line.new_name, line.old_name})));
        out.pairs.push_back(std::move(pair));
    }
    std::erase_if(out.moved_files,
                  [](const std::string& name) { return !is_safe_relative_path(name); });
    std::erase_if(out.converted_pairs, [](const RenamePair& pair) { return !safe_pair(pair); });
    return out;
}

SalvagePairs pairs_of_record(const UndoRecord& record, bool whole) {
    SalvagePairs out;
    const auto& states = record.renamed_states;
    for (std::size_t i = 0; i < record.renamed_pairs.size(); ++i) {
        if (!safe_pair(record.renamed_pairs[i]))
            continue;
        out.pairs.push_back(record.renamed_pairs[i]);
        out.back.push_back(whole && i < states.size() && states[i].is == UndoState::Is::done);
    }
    for (std::size_t i = 0; i < record.moved_files.size(); ++i)
        if (is_safe_relative_path(record.moved_files[i]) &&
            !(whole && i < record.moved_states.size() &&
              record.moved_states[i].is == UndoState::Is::done))
            out.moved_files.push_back(record.moved_files[i]);
    for (const RenamePair& pair : record.converted_pairs)
        if (safe_pair(pair))
            out.converted_pairs.push_back(pair);
    if (whole)
        out.created_folders = record.created_folders;
    out.english = record.english;
    return out;
}

}  // namespace

SalvagePairs salvage_pairs(const FoundUndoRecord& found,
                           const std::optional<std::vector<LogRecord>>& log) {
    const auto& record = found.record;
    // An older form's temporaries may be named otherwise: its photos stay as they are.
    if (record && record->version < kUndoRecordVersion)
        return {};
    if (log) {
        if (const auto open = open_undo_in(*log)) {
            SalvagePairs out = pairs_of_log(*log, *open);
            out.english = record ? record->english : found.salvaged && found.salvaged->english;
            return out;
        }
        // A log that tells no undo: the record is from elsewhere or from an earlier run (a later
        // one wrote the log anew), and moves or tells nothing. (One whose undo lines were taken
        // out looks the same, unless the folder shows its undo under way: then it was finished.)
        return {};
    }
    if (record)
        return pairs_of_record(*record, true);
    if (found.salvaged) {
        SalvagePairs out = pairs_of_record(*found.salvaged, false);
        out.sure = false;
        return out;
    }
    return {};
}

bool log_tells_renames(const std::vector<LogRecord>& log, const std::vector<RenamePair>& pairs) {
    if (pairs.empty())
        return false;
    std::unordered_set<std::string> renames;
    for (const LogRecord& line : log)
        if (line.size() == 3 && line[0] == "rename")
            renames.insert(record_key({log_name(line[1]), log_name(line[2])}));
    for (const RenamePair& pair : pairs)
        if (!renames.contains(record_key({pair.old_name, pair.new_name})))
            return false;
    return true;
}

std::optional<SalvagePlan> salvage_plan(FolderMaker& folders, const SalvagePairs& found) {
    using Is = UndoState::Is;
    const auto& pairs = found.pairs;
    const auto count = static_cast<std::uint32_t>(pairs.size());
    // Names that differ in letter case only give no order by names.
    {
        std::unordered_set<std::string> olds, news;
        for (const RenamePair& pair : pairs)
            if (!olds.insert(name_key(pair.old_name)).second ||
                !news.insert(name_key(pair.new_name)).second)
                return std::nullopt;
        std::unordered_map<std::string, const std::string*> exact;
        for (const RenamePair& pair : pairs)
            exact.emplace(name_key(pair.new_name), &pair.new_name);
        for (const RenamePair& pair : pairs)
            if (const auto it = exact.find(name_key(pair.old_name));
                it != exact.end() && *it->second != pair.old_name)
                return std::nullopt;
    }
    UndoNames names(folders);
    SalvagePlan plan;
    UndoRecord& record = plan.record;
    record.renamed_pairs = pairs;
    record.moved_files = found.moved_files;
    record.converted_pairs = found.converted_pairs;
    record.created_folders = found.created_folders;
    record.english = found.english;
    record.originals_kept = false;  // a JPEG the run made is told, never deleted on a guess
    record.phase = kChains;
    record.renamed_states.resize(count);
    record.moved_states.resize(found.moved_files.size());
    record.converted_states.assign(found.converted_pairs.size(), UndoState{Is::nothing});
    // Where each file may be: back (known), under its temporary name, or under its run name.
    std::vector<std::string> source(count);
    std::unordered_map<std::string_view, std::uint32_t> by_source;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (found.back[i]) {
            record.renamed_states[i] = {Is::done};
            continue;
        }
        const std::string temporary = undo_temporary_name(pairs[i].old_name);
        if (names.present(temporary)) {
            record.renamed_states[i] = {Is::aside};
            source[i] = temporary;
            plan.progress = true;
        } else {
            source[i] = pairs[i].new_name;
        }
        by_source.emplace(source[i], i);
    }
    std::unordered_map<std::uint32_t, std::uint32_t> follower;
    std::vector<std::uint32_t> starts;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (source[i].empty())
            continue;
        if (const auto holder = by_source.find(pairs[i].old_name); holder == by_source.end())
            starts.push_back(i);
        else
            follower.emplace(holder->second, i);
    }
    std::vector<bool> reached(count, false);
    for (const std::uint32_t s : starts) {
        const std::size_t first = record.steps.size();
        bool joins = false;
        for (std::optional<std::uint32_t> j = s; j && !reached[*j];) {
            reached[*j] = true;
            record.steps.push_back(
                {source[*j], pairs[*j].old_name, UndoStep::What::rename, *j, joins});
            joins = true;
            const auto it = follower.find(*j);
            j = it == follower.end() ? std::nullopt : std::optional(it->second);
        }
        // The chain's names: its free end, then the name each step leaves. The first free one
        // past the end shows the undo under way.
        if (plan.progress)
            continue;
        bool held_so_far = names.present(record.steps[first].to);
        for (std::size_t k = first; k < record.steps.size() && held_so_far; ++k)
            if (!names.present(record.steps[k].from))
                plan.progress = true, held_so_far = false;
    }
    // Cycles no free end reaches: untouched and undone look alike.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!source[i].empty() && !reached[i])
            record.renamed_states[i] = {Is::unknown};
    return plan;
}

std::vector<Issue> tell_made_and_moved(FolderMaker& folders, const SalvagePairs& found,
                                       bool companions) {
    std::vector<Issue> issues;
    UndoNames names(folders);
    std::unordered_map<std::string, std::string> live;  // folder part -> its live folder's name
    for (const std::string& entry : found.moved_files) {
        if (!companions)
            break;
        const std::string dir(folder_part(entry));
        auto it = live.find(dir);
        if (it == live.end())
            it =
                live.emplace(dir, find_language_folder(join_relative_path(folders.root_path(), dir),
                                                       kLivePhotoFolderNames, found.english)
                                      .filename()
                                      .string())
                    .first;
        const std::string file = dir.empty() ? entry : entry.substr(dir.size() + 1);
        const std::string aside =
            dir.empty() ? it->second + "/" + file : dir + "/" + it->second + "/" + file;
        if (names.present(aside))
            issues.push_back({issue::NotUndone{entry, true}, aside, OpKind::undo});
    }
    for (const RenamePair& pair : found.converted_pairs)
        if (names.present(pair.new_name))
            issues.push_back({issue::MadeByRun{pair.old_name}, pair.new_name, OpKind::undo});
    return issues;
}

std::vector<Issue> salvage_undo(FolderMaker& folders, const SalvagePairs& found,
                                const RenameStamp& stamp, const FileOpHook& before_op) {
    const std::vector<RenamePair>& pairs = found.pairs;
    Held held(folders);
    std::unordered_map<std::string_view, std::size_t> by_new;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        by_new.emplace(pairs[i].new_name, i);
    const auto move = [&](const std::string& from_name, const std::string& to_name) {
        if (before_op)
            before_op("rename");
        auto from = folders.entry(from_name);
        auto to = folders.entry(to_name);
        if (!from || !to || !rename_no_overwrite(*from, *to))
            return false;
        held.moved(from_name, to_name);
        return true;
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const RenamePair& pair = pairs[i];
        const std::string temporary = undo_temporary_name(pair.old_name);
        if (!held(temporary))
            continue;
        if (held(pair.old_name) && held(pair.new_name)) {
            // A cycle cut short midway through its chain: the file at this one's old name can
            // only be the run's file whose new name that is (the one that could be back there is
            // this one, under the temporary name), and so on to the chain's free end, from which
            // the chain goes on.
            std::vector<std::size_t> chain;
            std::string_view at = pair.old_name;
            bool free_end = false;
            while (!free_end && chain.size() < pairs.size()) {
                const auto holder = by_new.find(at);
                if (holder == by_new.end() || holder->second == i)
                    break;
                chain.push_back(holder->second);
                at = pairs[holder->second].old_name;
                free_end = !held(std::string(at));
            }
            for (auto k = chain.rbegin(); free_end && k != chain.rend(); ++k) {
                const RenamePair& step = pairs[*k];
                // The mark goes first, as in the undo: a file under its old name never keeps it.
                const auto marked = folders.entry(step.new_name);
                if (marked)
                    stamp.remove_renamed_stamp(marked->path());
                if (!move(step.new_name, step.old_name)) {
                    if (marked)
                        stamp.write_renamed_stamp(marked->path());
                    free_end = false;
                }
            }
        }
        // Its old name where free; else the run's name for it, where it was before the undo
        // moved it aside (a cycle cut short before the file that held the old name left it).
        const std::string* to = !held(pair.old_name)   ? &pair.old_name
                                : !held(pair.new_name) ? &pair.new_name
                                                       : nullptr;
        if (!to || !move(temporary, *to))
            continue;
        if (to == &pair.new_name)  // under the run's name again, marked as the run left it
            if (const auto back = folders.entry(*to))
                stamp.write_renamed_stamp(back->path());
    }
    std::vector<Issue> issues;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const RenamePair& pair = pairs[i];
        const std::string temporary = undo_temporary_name(pair.old_name);
        const bool at_old = held(pair.old_name);
        if (at_old && found.back[i])
            continue;
        if (held(pair.new_name))
            // Under the run's name: certainly not back when its old name is free; when that is
            // held too, which of the two is this file cannot be told by names.
            issues.push_back(
                {issue::NotUndone{pair.old_name, !at_old}, pair.new_name, OpKind::undo});
        else if (held(temporary))
            issues.push_back({issue::NotUndone{pair.old_name, true}, temporary, OpKind::undo});
    }
    if (found.sure)
        return issues;
    // A damaged record may have lost or changed the line of the file now under one of these old
    // names: which file it is cannot be told, so it is named too.
    std::unordered_set<std::string_view> named;
    for (const Issue& told : issues)
        named.insert(told.name);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const RenamePair& pair = pairs[i];
        if (!found.back[i] && !named.contains(pair.old_name) && held(pair.old_name))
            issues.push_back({issue::NotTheRunsFile{}, pair.old_name, OpKind::undo});
    }
    return issues;
}

}  // namespace qvx
