/*
 * Checks an undo's record before it is acted on, finds the state a step changes, and sets aside or
 * deletes the record's file. `undo_record_fits` has to pass before `undo_state_of` is called,
 * since that one indexes by the step without a check of its own. The file operations sync the
 * folder even after a failure, and their result does not tell whether the sync worked.
 */
#include "qvx-core/undo_record.hpp"

#include <cerrno>
#include <unordered_set>

#include "platform/fs_at.hpp"
#include "platform/fs_beneath.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"

namespace qvx {

namespace {

// The record sits in a folder anyone may have written to: a name that could lead outside the
// folder makes the whole record foreign, so nothing acts on it.
bool names_stay_inside(const UndoRecord& record) {
    for (const auto* pairs : {&record.renamed_pairs, &record.converted_pairs, &record.copied_pairs})
        for (const RenamePair& pair : *pairs)
            if (!fs::is_plain_relative(pair.old_name) || !fs::is_plain_relative(pair.new_name))
                return false;
    for (const auto* names : {&record.moved_files, &record.stamped_before, &record.created_folders})
        for (const std::string& name : *names)
            if (!fs::is_plain_relative(name))
                return false;
    for (const UndoStep& step : record.steps)
        if (!fs::is_plain_relative(step.from) ||
            (!step.to.empty() && !fs::is_plain_relative(step.to)))
            return false;
    return true;
}

bool steps_fit(const UndoRecord& record) {
    for (std::size_t k = 0; k < record.steps.size(); ++k) {
        const UndoStep& step = record.steps[k];
        using What = UndoStep::What;
        // Rename, aside and back all fall to the last case: their index counts in `renamed_pairs`.
        const std::size_t items = step.what == What::move   ? record.moved_files.size()
                                  : step.what == What::jpeg ? record.converted_pairs.size()
                                  : step.what == What::copy ? record.copied_pairs.size()
                                                            : record.renamed_pairs.size();
        if (step.index >= items)
            return false;
        // `k == 0` is tested first, so `k - 1` cannot wrap. After a step from b.jpg to a.jpg, one
        // from c.jpg to b.jpg may join; a deletion never may.
        if (step.joins && (k == 0 || step.to.empty() || record.steps[k - 1].from != step.to))
            return false;
    }
    return true;
}

}  // namespace

bool undo_record_fits(const UndoRecord& record) {
    return names_stay_inside(record) && steps_fit(record);
}

UndoState& undo_state_of(UndoRecord& record, const UndoStep& step) {
    using What = UndoStep::What;
    UndoStates& states = step.what == What::move   ? record.moved_states
                         : step.what == What::jpeg ? record.converted_states
                         : step.what == What::copy ? record.copied_states
                                                   : record.renamed_states;
    // The state list must already be as long as its item list: `steps_fit` compares the index with
    // the items only.
    return states[step.index];
}

bool set_undo_record_aside(int dir, const std::string& file_name) {
    const bool moved =
        fs::rename_replace_at(dir, file_name, dir, std::string(kUndoRecordAsideName)).has_value();
    (void)fs::sync_folder_fd(dir);
    return moved;
}

bool remove_undo_record(int dir) {
    (void)fs::unlink_at(dir, std::string(kUndoRecordTmpName));
    // A record that was already gone counts as removed; the temporary's own result is not looked
    // at.
    const auto removed = fs::unlink_at(dir, std::string(kUndoRecordName));
    (void)fs::sync_folder_fd(dir);
    return removed || removed.error().code == ENOENT;
}

std::vector<std::string> undo_temporaries(const UndoRecord& record) {
    // All new names are gathered before the first old one is looked up, as the match may be a
    // later pair: with a.jpg to b.jpg and b.jpg to a.jpg, both old names get a temporary.
    std::unordered_set<std::string> new_keys;
    for (const RenamePair& pair : record.renamed_pairs)
        new_keys.insert(name_key(pair.new_name));
    std::vector<std::string> out;
    for (const RenamePair& pair : record.renamed_pairs)
        if (new_keys.contains(name_key(pair.old_name)))
            out.push_back(temporary_rename_name(pair.old_name));
    return out;
}

}  // namespace qvx
