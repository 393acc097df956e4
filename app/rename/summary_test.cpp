/*
 * Checks the summary command after real applies on a small folder: when it answers null, that it
 * agrees with the apply's done event, and how it finds the copy folder. Each test follows the
 * order the commands need, which is open and scan, prepare, then apply.
 */
#include "app/rename/summary.hpp"

#include <gtest/gtest.h>

#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/language.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

TEST(RenameSummaryCommand, IsNullUntilSomethingWasApplied) {
    RenameFixture f;
    EXPECT_EQ(ok_value(f, "qvx_rename_summary"), nullptr);
    put_file(f.folder() / "a.jpg", "a", kT);
    open_and_scan(f);
    EXPECT_EQ(ok_value(f, "qvx_rename_summary"), nullptr);
    prepare(f, {{"convertHeic", false}});
    const Json done = apply(f, {{"mode", "rename"}});
    // The event carries the counts and paths; the command also carries the lists of files.
    const Json summary = ok_value(f, "qvx_rename_summary");
    ASSERT_TRUE(summary.is_object());
    // Walks the event's keys, so the lists that only the command carries are no mismatch.
    for (const auto& [key, value] : done["summary"].items())
        EXPECT_EQ(summary[key], value) << key;
    EXPECT_EQ(summary["renamedPairs"].size(), 1u);
    EXPECT_EQ(done["summary"]["logPath"], (f.folder() / "_rename_log.csv").string());
    // The missing files follow the session's current scan.
    ASSERT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo"}}}).ok);
    // The scan inside `open_and_scan` sent the first done event, so this one is the second.
    f.wait_done(kScanDoneEvent, 2);
    EXPECT_EQ(ok_value(f, "qvx_rename_summary"), nullptr) << "a new scan forgets the apply";
}

TEST(RenameSummaryCommand, TheCopyFolderIsLookedUpInBothLanguages) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "a", kT);
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    const Json done = apply(f, {{"mode", "copy"}});
    EXPECT_EQ(done["summary"]["copyFolder"], (f.folder() / "renomeados").string());
    // True selects English. No "renamed" folder exists yet, so the lookup falls back to the
    // Portuguese one that the copy made.
    shell::override_ui_language(true);
    EXPECT_EQ(ok_value(f, "qvx_rename_summary")["copyFolder"],
              (f.folder() / "renomeados").string());
    // Now both exist, and the current language's folder wins although it is empty and the copies
    // lie in the other.
    stdfs::create_directories(f.folder() / "renamed");
    EXPECT_EQ(ok_value(f, "qvx_rename_summary")["copyFolder"], (f.folder() / "renamed").string());
    // `remove` is enough for the empty folder, while the other holds the copies and needs
    // `remove_all`. With neither left, the answer is the English path, although nothing is there.
    stdfs::remove(f.folder() / "renamed");
    stdfs::remove_all(f.folder() / "renomeados");
    EXPECT_EQ(ok_value(f, "qvx_rename_summary")["copyFolder"], (f.folder() / "renamed").string());
}

}  // namespace
}  // namespace qvx::folder_rename
