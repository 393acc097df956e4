#include "qvx-core/undo_salvage.hpp"

#include <unordered_map>
#include <unordered_set>

#include "qvx-core/recovery.hpp"
#include "qvx-core/undo_names.hpp"

namespace qvx {

namespace {

bool safe_pair(const RenamePair& pair) {
    return is_safe_relative_path(pair.old_name) && is_safe_relative_path(pair.new_name);
}

// The index of the first record past the start line of the last undo the log tells as under
// way, if any.
std::optional<std::size_t> open_undo_in(const std::vector<LogRecord>& log) {
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].size() >= 2 && log[i][0] == "undo-start")
            open = i + 1;
        else if (open && log[i].size() >= 2 && log[i][0] == "undo-end" &&
                 log[*open - 1][1] == log[i][1])
            open.reset();
    }
    return open;
}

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

SalvagePairs salvage_pairs(const std::optional<UndoRecord>& record,
                           const std::optional<std::vector<LogRecord>>& log) {
    SalvagePairs out;
    const auto open = log ? open_undo_in(*log) : std::nullopt;
    // An older form's temporaries may be named otherwise: its photos stay as they are.
    if (record && record->version < kUndoRecordVersion)
        return out;
    if (record &&
        (!log || (record->run && run_in_log(*log, *record->run).is == RunInLog::Is::open))) {
        const auto& states = record->renamed_states;
        for (std::size_t i = 0; i < record->renamed_pairs.size(); ++i) {
            if (!safe_pair(record->renamed_pairs[i]))
                continue;
            out.pairs.push_back(record->renamed_pairs[i]);
            out.back.push_back(i < states.size() && states[i].is == UndoState::Is::done);
        }
        return out;
    }
    if (record || !open)
        return out;
    // The apply's "rename" lines come before the undo's start; an old name met twice (a later
    // edited rename) tells no one file and is left out.
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<bool> twice;
    for (std::size_t i = 0; i + 1 < *open; ++i) {
        const LogRecord& line = (*log)[i];
        if (line.size() != 3 || line[0] != "rename")
            continue;
        RenamePair pair{line[1], line[2]};  // as the log has them, until kept below
        if (auto [it, fresh] = seen.emplace(pair.old_name, out.pairs.size()); !fresh) {
            twice[it->second] = true;
            continue;
        }
        out.pairs.push_back(std::move(pair));
        twice.push_back(false);
    }
    std::unordered_set<std::string> undone;
    for (std::size_t i = *open; i < log->size(); ++i)
        if ((*log)[i].size() == 3 && (*log)[i][0] == "undo-rename")
            undone.insert(record_key((*log)[i]));
    SalvagePairs kept;
    for (std::size_t i = 0; i < out.pairs.size(); ++i) {
        if (twice[i])
            continue;
        const RenamePair& line = out.pairs[i];
        RenamePair pair{log_name(line.old_name), log_name(line.new_name)};
        if (!safe_pair(pair))
            continue;
        kept.back.push_back(
            undone.contains(record_key({"undo-rename", line.new_name, line.old_name})));
        kept.pairs.push_back(std::move(pair));
    }
    return kept;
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
    return issues;
}

}  // namespace qvx
