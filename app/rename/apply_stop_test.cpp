// An apply that the program's end stopped, or that did not reach its end at all: the folder
// keeps every photo in view, and its next opening says what was done (once), so the user knows
// how to go on. A run that ended leaves nothing to tell.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/rename/testing/flow_folder.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/run_record.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

void make_photos(const stdfs::path& dir) {
    put_file(dir / "IMG_0001.JPG", "one", kT);
    put_file(dir / "IMG_0002.JPG", "two", kT + 60);
    put_file(dir / "IMG_0003.JPG", "three", kT + 120);
}

host::Json opened(RenameFixture& f) {
    const host::Answer answer = f.invoke("qvx_folder_open", {{"folder", f.folder().string()}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
}

class ApplyStop : public ::testing::TestWithParam<const char*> {};

TEST_P(ApplyStop, AStoppedRunTouchesNoFurtherFileAndTheNextOpeningSaysSoOnce) {
    const std::string mode = GetParam();
    RenameFixture f;
    make_photos(f.folder());
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    const auto before = contents(f.folder());

    f.state().stopping.store(true);  // the program is ending
    const host::Json done = apply(f, {{"mode", mode}});
    EXPECT_EQ(done["error"], nullptr);
    auto after = contents(f.folder());
    EXPECT_EQ(after.erase(std::string(kRunRecordName)), 1u);
    EXPECT_EQ(after, before);
    EXPECT_NE(f.activity_lines().back().find("interrompido ao sair"), std::string::npos);

    f.state().stopping.store(false);  // the next start
    const host::Json info = opened(f);
    EXPECT_EQ(info["applyInterrupted"], host::Json({{"mode", mode},
                                                    {"files", 3},
                                                    {"conversions", 0},
                                                    {"stopped", true},
                                                    {"renamed", 0},
                                                    {"copied", 0},
                                                    {"converted", 0},
                                                    {"moved", 0},
                                                    {"errors", 0}}));
    EXPECT_EQ(f.activity_lines().back(),
              "[INFO] renomeação interrompida ao sair encontrada em " + f.folder().string() +
                  ": 0 renomeado(s), 0 copiado(s), 0 convertido(s) de 3 arquivo(s)");
    // Told once; the record stays (marked told): a rename's for the run that finishes this one,
    // a copy's naming the copies made for the next copy run.
    EXPECT_TRUE(read_run_record(f.folder()).value().told);
    EXPECT_FALSE(opened(f).contains("applyInterrupted"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ApplyStop, ::testing::Values("rename", "copy"));

TEST(ApplyStop, ARunThatEndsLeavesNothingToTell) {
    RenameFixture f;
    make_photos(f.folder());
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    apply(f, {{"mode", "copy"}});
    // The copies wait for review: the record, marked ended, names them and is told nothing of.
    EXPECT_TRUE(read_run_record(f.folder()).value().ended);
    EXPECT_FALSE(opened(f).contains("applyInterrupted"));
    EXPECT_FALSE(read_run_record(f.folder()).value().told);
}

RunPlan plan_of(const stdfs::path& folder, bool copy_mode) {
    ScanResult lists;
    lists.renames = {
        {"IMG_0001.JPG", "a.jpg"}, {"IMG_0002.JPG", "b.jpg"}, {"IMG_0003.JPG", "c.jpg"}};
    ApplyOptions options;
    options.copy_mode = copy_mode;
    return run_plan_of(folder, lists, options);
}

// Killed before its end: its record holds its plan and the steps it took, no counts of a stop;
// a torn last entry costs only that entry.
TEST(ApplyStop, ARunKilledBeforeItsEndIsToldByItsRecord) {
    for (const bool copy_mode : {true, false}) {
        SCOPED_TRACE(copy_mode ? "copy" : "rename");
        RenameFixture f;
        make_photos(f.folder());
        {
            auto journal = RunJournal::create(f.folder(), plan_of(f.folder(), copy_mode));
            ASSERT_TRUE(journal);
            stdfs::rename(f.folder() / "IMG_0001.JPG", f.folder() / "a.jpg");
            journal->intent(RunStep::straight, 0);  // the rename took place; its end is unwritten
        }
        {
            std::ofstream torn(f.folder() / kRunRecordName, std::ios::binary | std::ios::app);
            torn << std::string("\x01\x02\x03", 3);
        }
        const host::Json info = opened(f);
        host::Json expected = {{"mode", copy_mode ? "copy" : "rename"},
                               {"files", 3},
                               {"conversions", 0},
                               {"stopped", false}};
        if (!copy_mode) {
            expected["renamed"] = 1;
            expected["converted"] = 0;
            expected["moved"] = 0;
        }
        EXPECT_EQ(info["applyInterrupted"], expected);
        // Either record stays, marked told: a rename run's for the run that finishes it, a copy
        // run's for the next copy run.
        EXPECT_TRUE(read_run_record(f.folder()).value().told);
    }
}

// A run killed after its last step, before its record went, is over: nothing is told, and the
// record goes, so that no later run reads it as its own first part. A record whose plan cannot
// be read is told as a run cut short; something that is not a record at its name is told too.
TEST(ApplyStop, ARecordOfARunThatEndedTellsNothing) {
    {
        RenameFixture f;
        make_photos(f.folder());
        auto journal = RunJournal::create(f.folder(), plan_of(f.folder(), false));
        ASSERT_TRUE(journal);
        for (std::size_t i = 0; i < 3; ++i)
            journal->done(RunStep::straight, i);
        const host::Json info = opened(f);
        EXPECT_FALSE(info.contains("applyInterrupted")) << info;
        EXPECT_FALSE(stdfs::exists(f.folder() / kRunRecordName));
    }
    {
        RenameFixture f;
        make_photos(f.folder());
        put_file(f.folder() / kRunRecordName, "not a record", kT);
        const host::Json info = opened(f);
        EXPECT_EQ(info["applyInterrupted"]["stopped"], false) << info;
        EXPECT_FALSE(stdfs::exists(f.folder() / kRunRecordName));
    }
    RenameFixture f;
    make_photos(f.folder());
    stdfs::create_directory(f.folder() / kRunRecordName);
    const host::Json info = opened(f);
    EXPECT_EQ(info["applyRecordBlocked"], std::string(kRunRecordName)) << info;
    EXPECT_FALSE(info.contains("applyInterrupted"));
}

// A record the opening cannot mark as told (here a second link to it, which the program never
// writes through, as a read-only folder refuses any write) is told once, saying that it stays,
// not at every opening.
TEST(ApplyStop, ARecordThatCannotBeChangedIsToldOnce) {
    RenameFixture f;
    make_photos(f.folder());
    ASSERT_TRUE(RunJournal::create(f.folder(), plan_of(f.folder(), false)));
    ASSERT_EQ(::link((f.folder() / kRunRecordName).c_str(), (f.folder() / "second").c_str()), 0);
    const host::Json info = opened(f);
    EXPECT_EQ(info["applyInterrupted"]["recordStays"], std::string(kRunRecordName)) << info;
    EXPECT_FALSE(read_run_record(f.folder()).value().told);
    EXPECT_FALSE(opened(f).contains("applyInterrupted"));
}

}  // namespace
}  // namespace qvx::folder_rename
