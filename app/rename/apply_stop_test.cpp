// An apply that the program's end stopped, or that did not reach its end at all: the folder
// keeps every photo in view, and its next opening says what was done (once), so the user knows
// how to go on. A run that ended leaves nothing to tell.
#include <gtest/gtest.h>

#include "app/rename/apply_record.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "qvx-core/rename_log.hpp"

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
    EXPECT_EQ(after.erase(std::string(kApplyRecordName)), 1u);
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
    // Told once; a rename's record stays (marked told) for the run that finishes this one.
    if (mode == "rename")
        EXPECT_TRUE(read_apply_record(f.folder()).value_or(ApplyRecord{}).told);
    else
        EXPECT_FALSE(stdfs::exists(f.folder() / kApplyRecordName));
    EXPECT_FALSE(opened(f).contains("applyInterrupted"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ApplyStop, ::testing::Values("rename", "copy"));

TEST(ApplyStop, ARunThatEndsLeavesNothingToTell) {
    RenameFixture f;
    make_photos(f.folder());
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    apply(f, {{"mode", "copy"}});
    EXPECT_FALSE(stdfs::exists(f.folder() / kApplyRecordName));
    EXPECT_FALSE(opened(f).contains("applyInterrupted"));
}

// Killed before its end (its record was never told what was done; a rewrite of it was cut).
TEST(ApplyStop, ARunKilledBeforeItsEndIsToldWithoutCounts) {
    RenameFixture f;
    make_photos(f.folder());
    ASSERT_TRUE(write_apply_record(f.folder(), ApplyRecord{true, 3, 0, std::nullopt}));
    put_file(f.folder() / kApplyRecordTmpName, "{\"mode\":", kT);
    const host::Json info = opened(f);
    EXPECT_EQ(info["applyInterrupted"],
              host::Json({{"mode", "copy"}, {"files", 3}, {"conversions", 0}, {"stopped", false}}));
    EXPECT_FALSE(stdfs::exists(f.folder() / kApplyRecordName));
    EXPECT_FALSE(stdfs::exists(f.folder() / kApplyRecordTmpName));
}

// The record is tied to its folder's run by the start of the log that run wrote: one copied in
// from another folder (or from a backup of another run) tells nothing, while the folder's own
// does; something that is not a record at its name is told, since no stop could be recorded.
TEST(ApplyStop, ARecordToldOnlyByTheFolderWhoseLogItStarts) {
    const std::string own_log = std::string(kRenameLogHeader) + "rename,IMG_0001.JPG,a.jpg\n";
    const std::string other_log = std::string(kRenameLogHeader) + "rename,IMG_9.JPG,b.jpg\n";
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "its own folder" : "copied from another folder");
        RenameFixture f;
        make_photos(f.folder());
        ASSERT_TRUE(write_log_atomic(f.folder() / kRenameLogName, own_log));
        ApplyRecord record{false, 1, 0, ApplyRecordDone{0, 0, 0, 0, 0}};
        record.log = log_start_of(own ? own_log : other_log);
        ASSERT_TRUE(write_apply_record(f.folder(), record));
        const host::Json info = opened(f);
        EXPECT_EQ(info.contains("applyInterrupted"), own) << info;
        EXPECT_EQ(stdfs::exists(f.folder() / kApplyRecordName), own);
        EXPECT_FALSE(info.contains("applyRecordBlocked"));
    }
    RenameFixture f;
    make_photos(f.folder());
    stdfs::create_directory(f.folder() / kApplyRecordName);
    const host::Json info = opened(f);
    EXPECT_EQ(info["applyRecordBlocked"], std::string(kApplyRecordName)) << info;
    EXPECT_FALSE(info.contains("applyInterrupted"));
}

// A record the opening cannot mark as told (here a folder stands at its temporary's name, as a
// read-only folder refuses any write) is told once, saying that it stays, not at every opening.
TEST(ApplyStop, ARecordThatCannotBeChangedIsToldOnce) {
    RenameFixture f;
    make_photos(f.folder());
    const std::string log = std::string(kRenameLogHeader) + "rename,IMG_0001.JPG,a.jpg\n";
    ASSERT_TRUE(write_log_atomic(f.folder() / kRenameLogName, log));
    ApplyRecord record{false, 3, 0, ApplyRecordDone{1, 0, 0, 0, 0}};
    record.log = log_start_of(log);
    ASSERT_TRUE(write_apply_record(f.folder(), record));
    stdfs::create_directories(f.folder() / kApplyRecordTmpName / "inside");
    const host::Json info = opened(f);
    EXPECT_EQ(info["applyInterrupted"]["recordStays"], std::string(kApplyRecordName)) << info;
    record.log->lines.clear();  // the record keeps its log's count and digest only
    EXPECT_EQ(read_apply_record(f.folder()), record);
    EXPECT_FALSE(opened(f).contains("applyInterrupted"));
}

}  // namespace
}  // namespace qvx::folder_rename
