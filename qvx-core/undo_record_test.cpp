// What the undo's record holds is checked before anything acts on it: every name stays inside the
// folder, and every step names an item of the record and joins only the step whose `from` is its
// `to`. A swap's files pass through the temporary names of their old ones.
#include "qvx-core/undo_record.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qvx {
namespace {

UndoRecord sample() {
    UndoRecord r;
    r.renamed_pairs = {{"a,b.jpg", "2024/01/x\ny.jpg"}, {"s1.jpg", "s2.jpg"}};
    r.renamed_states = {{UndoState::Is::failed, 13}, {UndoState::Is::aside}};
    r.moved_files = {"IMG_1.MOV"};
    r.moved_states = {{UndoState::Is::exists}};
    r.converted_pairs = {{"IMG_1.HEIC", "20240101_120001.jpg"}};
    r.converted_states = {{UndoState::Is::done}};
    r.phase = kChains;
    r.steps = {{"2024/01/x\ny.jpg", "a,b.jpg", UndoStep::What::rename, 0, false},
               {".tmp_rename_s1.jpg", "s1.jpg", UndoStep::What::rename, 1, false},
               {"20240101_120001.jpg", "", UndoStep::What::jpeg, 0, false}};
    r.stamped_before = {"s1.jpg"};
    r.created_folders = {"2024", "2024/01"};
    r.english = true;
    return r;
}

TEST(UndoRecord, OnlyARecordWhoseNamesStayInsideAndWhoseStepsFitIsActedOn) {
    EXPECT_TRUE(undo_record_fits(sample()));
    const std::pair<const char*, std::function<void(UndoRecord&)>> spoiled[] = {
        {"an old name outside", [](UndoRecord& r) { r.renamed_pairs[1].old_name = "../x.jpg"; }},
        {"a folder outside", [](UndoRecord& r) { r.created_folders[1] = "2024/../../x"; }},
        {"a step from outside", [](UndoRecord& r) { r.steps[1].from = "/etc/passwd"; }},
        {"a step of no item", [](UndoRecord& r) { r.steps[2].index = 1; }},
        {"a join whose names do not meet", [](UndoRecord& r) { r.steps[1].joins = true; }},
    };
    for (const auto& [what, spoil] : spoiled) {
        UndoRecord r = sample();
        spoil(r);
        EXPECT_FALSE(undo_record_fits(r)) << what;
    }
}

// A swap: both old names are new names of the run, so both may pass through a temporary name.
TEST(UndoRecord, TheTemporariesOfASwapAreItsOldNamesBehindThePrefix) {
    UndoRecord r;
    r.renamed_pairs = {{"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, {"d/c.jpg", "d/e.jpg"}};
    EXPECT_EQ(undo_temporaries(r),
              (std::vector<std::string>{".tmp_rename_a.jpg", ".tmp_rename_b.jpg"}));
}

}  // namespace
}  // namespace qvx
