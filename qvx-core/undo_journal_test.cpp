// The undo's record reads back what was written, names as the bytes they are; damage to any one
// byte loses at most the entry it falls in (the plan and each phase are kept twice), and the
// batches of log lines say which lines the log is known to hold.
#include "qvx-core/undo_journal.hpp"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using What = UndoStep::What;
using Is = UndoState::Is;

UndoRecord plan() {
    UndoRecord r;
    // A name in Latin-1 bytes and one with a line feed: kept as they are.
    r.renamed_pairs = {
        {"f\xE9rias.jpg", "2024/01/x\ny.jpg"}, {"s1.jpg", "s2.jpg"}, {"s2.jpg", "s1.jpg"}};
    r.moved_files = {"IMG_1.MOV"};
    r.converted_pairs = {{"IMG_1.HEIC", "20240101_120001.jpg"}};
    r.stamped_before = {"s1.jpg"};
    r.created_folders = {"2024", "2024/01"};
    r.deleted = 3;
    r.english = true;
    r.renamed_states.resize(3);
    r.moved_states.resize(1);
    r.converted_states.resize(1);
    return r;
}

// The plan, then the chains phase with two steps, the first of which ended with its file back.
std::string written(const std::filesystem::path& folder, bool batch_written) {
    UndoRecord r = plan();
    auto journal = UndoJournal::create(folder, r);
    EXPECT_TRUE(journal.has_value());
    r.phase = kChains;
    r.renamed_states[1] = {Is::aside};
    r.steps = {{"2024/01/x\ny.jpg", "f\xE9rias.jpg", What::rename, 0, false},
               {".tmp_rename_s1.jpg", "s1.jpg", What::rename, 1, false}};
    EXPECT_TRUE(journal->phase(r).has_value());
    journal->step(kChains, 0, {Is::done}, true);
    journal->batch(120, 45);
    if (batch_written)
        journal->batch_written();
    journal->step(kChains, 1, {Is::failed, 13}, false);
    journal->flush();
    return read_file(folder / std::string(kUndoRecordName));
}

TEST(UndoJournal, ReadsBackThePlanThePhaseAndEachStepsEnd) {
    TempDir dir;
    const auto read = read_undo_journal(written(dir.path(), false));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->damaged, 0u);
    UndoRecord expected = plan();
    expected.phase = kChains;
    expected.renamed_states = {{Is::done}, {Is::failed, 13}, {}};
    expected.steps = {{"2024/01/x\ny.jpg", "f\xE9rias.jpg", What::rename, 0, false},
                      {".tmp_rename_s1.jpg", "s1.jpg", What::rename, 1, false}};
    EXPECT_EQ(read->record, expected);
    EXPECT_EQ(read->step_ended, (std::vector<bool>{true, true}));
    EXPECT_EQ(read->chain_stops, (std::vector<bool>{false, true}));
    // The batch's end is missing: its one line is not known to be in the log.
    ASSERT_TRUE(read->open_batch.has_value());
    EXPECT_EQ(*read->open_batch, (std::pair<std::uint64_t, std::uint64_t>{120, 45}));
    EXPECT_EQ(read->batch_lines, 1u);
    EXPECT_EQ(read->unlogged, std::vector<std::string>{
                                  log_line("undo-rename", "2024/01/x\ny.jpg", "f\xE9rias.jpg")});

    TempDir other;
    const auto logged = read_undo_journal(written(other.path(), true));
    ASSERT_TRUE(logged.has_value());
    EXPECT_FALSE(logged->open_batch.has_value());
    EXPECT_TRUE(logged->unlogged.empty());
}

TEST(UndoJournal, AnyOneDamagedByteLosesAtMostItsOwnEntry) {
    TempDir dir;
    const std::string whole = written(dir.path(), true);
    const auto intact = read_undo_journal(whole);
    ASSERT_TRUE(intact.has_value());
    for (std::size_t at = 0; at < whole.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at));
        std::string damaged = whole;
        damaged[at] ^= 0x10;
        const auto read = read_undo_journal(damaged);
        ASSERT_TRUE(read.has_value());
        EXPECT_GE(read->damaged, 1u);
        // The plan and the phase are whole; at most one step's end is lost, to be told by names.
        EXPECT_EQ(read->record.renamed_pairs, intact->record.renamed_pairs);
        EXPECT_EQ(read->record.steps, intact->record.steps);
        EXPECT_EQ(read->record.deleted, 3u);
        std::size_t ended = 0;
        for (const bool e : read->step_ended)
            ended += e;
        EXPECT_GE(ended, 1u);
    }
    // Every entry damaged: nothing is read, nothing guessed.
    std::string garbage = whole;
    for (std::size_t i = 0; i < garbage.size(); i += 5)
        garbage[i] ^= 0x5a;
    EXPECT_FALSE(read_undo_journal(garbage).has_value());
    EXPECT_FALSE(read_undo_journal("").has_value());
}

}  // namespace
}  // namespace qvx
