/*
 * Each test writes a run record through RunJournal into a fresh temporary folder and reads it back
 * with read_run_record, so the writer and the reader are checked against each other through the
 * file itself. They share one small plan whose three renames stand for a direct rename, a
 * conversion and a rename through a temporary name. Together they cover the plan's round trip, the
 * settling of an act left open, the finished state with its counts, and reading a damaged or
 * rejected record.
 */
#include "qvx-core/run_record.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::TempDir;
using testing_support::write_file;
using At = RunProgress::At;

// Indexes used by the tests refer to this plan: remove 0 is old.jpg, set_aside 0 is IMG_1.MOV, and
// 0 to 2 in the other steps pick a rename.
RunPlan plan_of_three() {
    RunPlan plan;
    plan.existing_to_delete = {"old.jpg"};
    plan.junk = {"IMG_1.MOV"};
    plan.renames = {{"IMG_1.JPG", "20240101_100000.jpg"},
                    {"IMG_2.HEIC", "20240101_100001.jpg"},
                    {"b.jpg", "a.jpg"}};
    plan.convert = {false, true, false};
    plan.english = true;
    // One slot per planned source in record order: the deletion, the set-aside, then the three
    // renames. Adding a source to the plan needs a slot at the matching place here.
    plan.ids = {SourceId{3, 1}, std::nullopt, SourceId{1, 2}, std::nullopt, std::nullopt};
    return plan;
}

TEST(RunRecord, ThePlanComesBackAsWritten) {
    TempDir dir;
    auto journal = RunJournal::create(dir.path(), plan_of_three());
    ASSERT_TRUE(journal);
    journal->marks({"b.jpg"});
    const auto read = read_run_record(dir.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->plan, plan_of_three());
    EXPECT_EQ(read->stamped_before, std::vector<std::string>{"b.jpg"});
    EXPECT_FALSE(read->finished());
    EXPECT_FALSE(read->stopped);
}

// The one act under way of a file (its intent written, its end not) is read from the names the
// folder holds; ended acts are taken as the record says.
TEST(RunRecord, AnActWithoutItsEndIsReadFromTheDisk) {
    struct Case {
        const char* what;
        // a.jpg stands in both aside cases as the occupied target of rename 2, so a file merely
        // present under the new name must not be read as the rename having ended.
        std::vector<std::string> files;  // in the folder when it is read
        RunStep step;
        std::size_t index;
        const char* name;
        At expected;
    };
    const Case cases[] = {
        {"renamed, not marked", {"20240101_100000.jpg"}, RunStep::straight, 0, "", At::new_name},
        {"not renamed", {"IMG_1.JPG"}, RunStep::straight, 0, "", At::old_name},
        {"aside done", {".tmp_rename_b.jpg", "a.jpg"}, RunStep::aside, 2, "", At::temporary},
        {"aside not done", {"b.jpg", "a.jpg"}, RunStep::aside, 2, "", At::old_name},
        {"original named",
         {"20240101_100001.heic"},
         RunStep::name,
         1,
         "20240101_100001.heic",
         At::named},
        {"original not named",
         {"IMG_2.HEIC"},
         RunStep::name,
         1,
         "20240101_100001.heic",
         At::old_name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& name : c.files)
            write_file(dir.path() / name, "x");
        auto journal = RunJournal::create(dir.path(), plan_of_three());
        ASSERT_TRUE(journal);
        // No done entry follows, which leaves this act open and makes the reader look at the
        // folder.
        journal->intent(c.step, c.index, c.name);
        const auto read = read_run_record(dir.path());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->renames[c.index], c.expected);
        // The name in the intent is only a proposal: chosen stays empty unless the disk shows that
        // the original took it.
        if (c.step == RunStep::name) {
            EXPECT_EQ(read->chosen[1], c.expected == At::named ? c.name : "");
        }
    }
}

TEST(RunRecord, ARunWhoseEveryStepEndedIsFinished) {
    TempDir dir;
    auto journal = RunJournal::create(dir.path(), plan_of_three());
    ASSERT_TRUE(journal);
    // The folder holds none of the planned files, so the state read back here comes from the done
    // entries alone.
    journal->done(RunStep::remove, 0);
    journal->done(RunStep::set_aside, 0);
    journal->done(RunStep::straight, 0);
    journal->intent(RunStep::name, 1, "20240101_100001.heic");
    journal->done(RunStep::name, 1);
    journal->done(RunStep::make, 1);
    journal->done(RunStep::aside, 2);
    // Rename 2 is still under its temporary name at this point, and that alone keeps the run
    // unfinished.
    EXPECT_FALSE(read_run_record(dir.path())->finished());
    journal->done(RunStep::place, 2);
    const auto read = read_run_record(dir.path());
    ASSERT_TRUE(read);
    // No drop entry is needed for the conversion, since the plan leaves delete_converted false.
    EXPECT_TRUE(read->finished());
    EXPECT_EQ(read->chosen[1], "20240101_100001.heic");
    // Renames 0 and 2 make the two; the conversion is counted apart, and the set-aside is the one
    // move.
    EXPECT_EQ(read->renamed(), 2u);
    EXPECT_EQ(read->converted(), 1u);
    EXPECT_EQ(read->moved(), 1u);
}

// A damaged entry costs only itself; a name leading outside the folder makes no plan.
TEST(RunRecord, ReadAsFarAsItsChecksumsAllow) {
    TempDir dir;
    {
        auto journal = RunJournal::create(dir.path(), plan_of_three());
        ASSERT_TRUE(journal);
        journal->done(RunStep::straight, 0);
        journal->done(RunStep::aside, 2);
        journal->done(RunStep::place, 2);
    }
    const auto path = dir.path() / std::string(kRunRecordName);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes[bytes.size() - 12] ^= 0x01;  // inside the next to last entry
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    const auto read = read_run_record(dir.path());
    ASSERT_TRUE(read);
    // The flipped bit hits an entry about rename 2, so only rename 0, whose entry comes earlier,
    // has a state that can be asserted.
    EXPECT_EQ(read->renames[0], At::new_name);

    RunPlan outside = plan_of_three();
    outside.renames[0].new_name = "../elsewhere.jpg";
    // Writing accepts the outside name; it is the reading that refuses the plan.
    ASSERT_TRUE(RunJournal::create(dir.path(), outside));
    EXPECT_EQ(read_run_record(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace qvx
