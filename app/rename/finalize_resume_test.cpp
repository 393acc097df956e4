// A finalise cut short at any file operation, followed by what a user does next: the
// application starts again (the session that knew the run is gone) and the folder is opened.
// The opening finishes the finalise: every photo exactly once, under its new name and with the
// renamed mark, no copy folder, temporary or record left, and a new scan finds nothing to do.
// A copy run after one stopped midway takes the copies that run finished.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/rename/testing/flow_folder.hpp"
#include "qvx-core/finalize.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}
};

TEST(FinalizeResume, TheNextOpeningFinishesAFinaliseStoppedAtAnyOperation) {
    // Two photos whose names contradict their dates exchange names; a third is plainly renamed.
    const std::vector<RenamePair> pairs = {{"20231114_221420.jpg", "20231114_221320.jpg"},
                                           {"20231114_221320.jpg", "20231114_221420.jpg"},
                                           {"IMG_0001.JPG", "20231114_221520.jpg"}};
    const std::map<std::string, std::string> finished = {{"20231114_221320.jpg", "swap one"},
                                                         {"20231114_221420.jpg", "swap two"},
                                                         {"20231114_221520.jpg", "plain"}};
    bool ran_through = false;
    for (int stop_at = 1; !ran_through; ++stop_at) {
        SCOPED_TRACE("stopped before operation " + std::to_string(stop_at));
        ASSERT_LT(stop_at, 40);
        RenameFixture f;
        put_file(f.folder() / "20231114_221420.jpg", "swap one", kT);
        put_file(f.folder() / "20231114_221320.jpg", "swap two", kT + 60);
        put_file(f.folder() / "IMG_0001.JPG", "plain", kT + 120);
        open_and_scan(f);
        prepare(f, {{"convertHeic", false}});
        const Json done = apply(f, {{"mode", "copy"}});
        ASSERT_EQ(done["summary"]["copied"], 3) << done;

        int count = 0;
        try {
            finalize_copy(f.folder(), pairs, {}, f.folder() / "_rename_log.csv", {}, false,
                          renamed_stamp_service(), [&](std::string_view) {
                              if (++count == stop_at)
                                  throw Stopped();
                          });
            ran_through = true;
        } catch (const Stopped&) {
        }

        open_and_scan(f);
        EXPECT_EQ(contents(f.folder()), finished);
        for (const auto& [name, content] : finished)
            EXPECT_TRUE(has_renamed_stamp(f.folder() / name)) << name;
        // Everything is renamed and marked: a new run has nothing to rename.
        const host::Answer again = f.invoke("qvx_rename_prepare", {{"convertHeic", false}});
        if (again.ok) {
            EXPECT_EQ(again.value["renameCount"], 0) << again.value;
        }
    }
}

TEST(FinalizeResume, ACopyRunAfterOneStoppedMidwayTakesItsFinishedCopiesAndFinalises) {
    RenameFixture f;
    put_file(f.folder() / "20231114_221420.jpg", "swap one", kT);
    put_file(f.folder() / "20231114_221320.jpg", "swap two", kT + 60);
    put_file(f.folder() / "IMG_0001.JPG", "plain", kT + 120);
    // What the stopped run finished: one copy of the exchanging pair, marked.
    put_file(f.folder() / "renomeados" / "20231114_221320.jpg", "swap one");
    write_renamed_stamp(f.folder() / "renomeados" / "20231114_221320.jpg");
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    const Json done = apply(f, {{"mode", "copy"}});
    EXPECT_EQ(done["summary"]["copied"], 3) << done;
    EXPECT_EQ(done["summary"]["errors"], Json::array()) << done;
    const Json report = ok_value(f, "qvx_rename_finalize_copy");
    EXPECT_EQ(report["errors"], Json::array()) << report;
    EXPECT_EQ(contents(f.folder()),
              (std::map<std::string, std::string>{{"20231114_221320.jpg", "swap one"},
                                                  {"20231114_221420.jpg", "swap two"},
                                                  {"20231114_221520.jpg", "plain"}}));
}

}  // namespace
}  // namespace qvx::folder_rename
