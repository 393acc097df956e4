#include "qvx-core/finalize_record.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qvx-core/finalize.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::NoStamp;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

const FinalizePlan kPlan{
    {{"a.jpg", "2024/07/x.jpg"}, {"line\nbreak 3:x.jpg", "c\n\nend\n.jpg"}, {"\xff.jpg", "d.jpg"}},
    {"live/IMG_1.MOV"},
    {"\xff.jpg"},
    "renamed",
    true};

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A finalise's record, written as a finalise writes it: the steps of a promotion, a kept HEIC
// original's new name, and the log's lines of the first two steps.
std::string written_record(const std::filesystem::path& folder) {
    FinalizeJournal journal = FinalizeJournal::start(folder, kPlan);
    EXPECT_TRUE(journal.recorded());
    for (const FinalizeStep step : {FinalizeStep::aside, FinalizeStep::promote}) {
        journal.intent(step, 0);
        journal.done(step, 0);
    }
    journal.log_intent({2, 10, 40, false});
    journal.logged(2);
    journal.intent(FinalizeStep::name, 2, "d.\xff");
    journal.done(FinalizeStep::name, 2);
    journal.sync();
    return read_file(folder / std::string(kFinalizeRecordName));
}

TEST(FinalizeRecord, AWrittenRecordComesBackWithNamesOfAnyBytes) {
    TempDir dir;
    written_record(dir.path());
    const auto read = read_finalize_record(dir.path());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->plan, kPlan);
    EXPECT_EQ(read->done,
              (std::vector<FinalizeDone>{
                  {FinalizeStep::aside, 0}, {FinalizeStep::promote, 0}, {FinalizeStep::name, 2}}));
    EXPECT_TRUE(read->aside[0]);
    EXPECT_TRUE(read->promoted[0]);
    EXPECT_EQ(read->named[2], "d.\xff");
    EXPECT_EQ(read->logged, 2u);
    EXPECT_FALSE(read->log_under_way.has_value());
}

// The framed size of one copy of the plan a record begins with.
std::size_t plan_copy_size(const std::string& record) {
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::size_t>(static_cast<unsigned char>(record[4 + i])) << (8 * i);
    return 9 + length;
}

TEST(FinalizeRecord, ATornOrDamagedRecordIsReadAsFarAsItsChecksumsAllow) {
    TempDir dir;
    const std::string whole = written_record(dir.path());
    const auto path = dir.path() / std::string(kFinalizeRecordName);
    // The original stands aside, as the record says: what a damaged record settles by the disk
    // agrees.
    write_file(dir.path() / ".tmp_rename_a.jpg", "A");
    // Cut anywhere: what stands before the cut is read, and only the plan is needed.
    std::size_t last_steps = 0;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        write_bytes(path, whole.substr(0, cut));
        const auto read = read_finalize_record(dir.path());
        if (!read)
            continue;
        EXPECT_GE(read->done.size(), last_steps) << cut;
        last_steps = read->done.size();
    }
    EXPECT_EQ(last_steps, 3u);
    // A byte changed inside the promotion's end: that entry alone is lost; the entries after it
    // are still read.
    const std::size_t promote_done = whole.find(std::string("\x02\x00", 2), 60);
    ASSERT_NE(promote_done, std::string::npos);
    std::string damaged = whole;
    damaged[promote_done] ^= 0x40;
    write_bytes(path, damaged);
    auto read = read_finalize_record(dir.path());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->named[2], "d.\xff");
    EXPECT_EQ(read->logged, 2u);
    // The plan is kept twice: one damaged copy loses nothing; both leave nothing to act on.
    const std::size_t copy = plan_copy_size(whole);
    damaged = whole;
    damaged[12] ^= 0x40;
    write_bytes(path, damaged);
    ASSERT_TRUE(read_finalize_record(dir.path()).has_value());
    EXPECT_EQ(read_finalize_record(dir.path())->done.size(), 3u);
    damaged[copy + 12] ^= 0x40;
    write_bytes(path, damaged);
    EXPECT_FALSE(read_finalize_record(dir.path()).has_value());
}

TEST(FinalizeRecord, ANameThatLeadsOutsideTheFolderMakesTheRecordForeign) {
    const FinalizePlan bad[] = {
        {{{"../a.jpg", "b.jpg"}}, {}, {}, "renamed", false},
        {{{"a.jpg", "/etc/b.jpg"}}, {}, {}, "renamed", false},
        {{}, {"x/../../m.MOV"}, {}, "renamed", false},
        {{}, {"m.MOV"}, {"/k.HEIC"}, "renamed", false},
        {{}, {"m.MOV"}, {}, "..", false},
    };
    for (const FinalizePlan& plan : bad) {
        TempDir dir;
        FinalizeJournal::start(dir.path(), plan);
        EXPECT_FALSE(read_finalize_record(dir.path()).has_value());
    }
}

// A record whose plan cannot be read (of an older version's text form, or damaged) moves
// nothing: it is set aside and told, the opening's recovery gives the original it had set aside
// its visible name back, and the next opening says nothing more.
TEST(FinalizeRecord, AnUnreadableRecordMovesNothingIsToldAndLeavesNothingHidden) {
    const std::string older =
        "qvx-finalize 1\ne\nc5:b.jpg5:y.jpg\nc5:c.jpg5:z.jpg\nj5:m.MOV\nend\n";
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "older form");
        TempDir dir;
        write_file(dir.path() / "b.jpg", "B");
        write_file(dir.path() / ".tmp_rename_c.jpg", "C");
        write_file(dir.path() / "renamed/z.jpg", "C");
        write_file(dir.path() / "m.MOV", "M");
        std::string record = older;
        if (damaged) {
            FinalizePlan plan;
            plan.copied_pairs = {{"b.jpg", "y.jpg"}, {"c.jpg", "z.jpg"}};
            plan.copy_folder = "renamed";
            FinalizeJournal journal = FinalizeJournal::start(dir.path(), plan);
            ASSERT_TRUE(journal.recorded());
            journal.intent(FinalizeStep::aside, 1);
            journal.sync();
            record = read_file(dir.path() / std::string(kFinalizeRecordName));
            record[12] ^= 0x40;  // inside both copies of the plan: their checksums fail
            record[plan_copy_size(record) + 12] ^= 0x40;
        }
        write_bytes(dir.path() / std::string(kFinalizeRecordName), record);
        EXPECT_FALSE(read_finalize_record(dir.path()).has_value());
        NoStamp stamp;
        const auto told = complete_interrupted_finalize(dir.path(), stamp);
        ASSERT_TRUE(told.has_value());
        EXPECT_TRUE(told->record_set_aside);
        EXPECT_EQ(told->promoted + told->deleted_originals + told->moved, 0u);
        ASSERT_EQ(told->errors.size(), 1u);
        for (const bool en : {true, false})
            EXPECT_NE(issue_message(told->errors[0], en).find(".qvx-finalize.aside"),
                      std::string::npos);
        recover_interrupted_renames(dir.path());
        auto files = tree_of(dir.path());
        EXPECT_EQ(files.erase(std::string(kFinalizeRecordAsideName)), 1u);
        EXPECT_EQ(files,
                  (std::map<std::string, std::string>{
                      {"b.jpg", "B"}, {"c.jpg", "C"}, {"renamed/z.jpg", "C"}, {"m.MOV", "M"}}));
        EXPECT_FALSE(complete_interrupted_finalize(dir.path(), stamp).has_value());
    }
}

}  // namespace
}  // namespace qvx
