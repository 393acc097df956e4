// A finalise cut short at any file operation, followed by what a user does next: the
// application starts again (the session that knew the run is gone) and the folder is opened.
// The opening finishes the finalise: every photo exactly once, under its new name and with the
// renamed mark, no copy folder, temporary or record left, and a new scan finds nothing to do.
// A copy run after one stopped midway takes the copies that run finished. A finalise the
// program's end stops, in its checking pass or later, says so and is finished by the next
// opening exactly as one uninterrupted finalise of an identical folder ends.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "app/rename/heic_convert.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/language.hpp"
#include "qvx-core/finalize.hpp"
#include "qvx-core/finalize_record.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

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

// The flow folder copied in copy mode, its HEIC converted and its original kept or deleted.
void copy_run(RenameFixture& f, bool delete_converted) {
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", true}, {"organization", "byYearMonth"}});
    const Json done = apply(f, {{"mode", "copy"}, {"deleteConvertedOriginals", delete_converted}});
    ASSERT_EQ(done["summary"]["copied"], 6) << done;
}

Json counts_of(const Json& report) {
    return {{"deletedOriginals", report["deletedOriginals"]},
            {"promoted", report["promoted"]},
            {"moved", report["moved"]},
            {"errors", report["errors"]}};
}

// What the next opening says it finished of a finalise cut short; null when it says nothing.
Json reopen(RenameFixture& f) {
    const Json info = ok_value(f, "qvx_folder_open", {{"folder", f.folder().string()}});
    return info.contains("finalizeCompleted") ? info["finalizeCompleted"] : Json();
}

TEST(FinalizeResume, AFinaliseStoppedAtExitIsToldAndFinishedByTheNextOpeningAsOneWholeRunEnds) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    for (const bool delete_converted : {false, true}) {
        SCOPED_TRACE(delete_converted ? "HEIC original deleted" : "HEIC original kept");
        RenameFixture whole;
        copy_run(whole, delete_converted);
        const Json uninterrupted = counts_of(ok_value(whole, "qvx_rename_finalize_copy"));
        ASSERT_EQ(uninterrupted["errors"], Json::array()) << uninterrupted;
        const auto expected = contents(whole.folder());

        // The program ends while the finalise checks its first copy: the answer says it stopped
        // (its zeros are no result) and the next opening finishes it.
        {
            RenameFixture f;
            copy_run(f, delete_converted);
            f.state().stopping.store(true);
            const Json stopped = ok_value(f, "qvx_rename_finalize_copy");
            EXPECT_EQ(stopped["stopped"], true) << stopped;
            EXPECT_EQ(stopped["finishesAtNextOpen"], true) << stopped;
            EXPECT_EQ(stopped["deletedOriginals"], 0) << stopped;
            f.state().stopping.store(false);  // the next start
            EXPECT_EQ(reopen(f), uninterrupted);
            EXPECT_EQ(contents(f.folder()), expected);
            EXPECT_EQ(reopen(f), Json()) << "told once";
        }

        // The same stop, then both copies of its record's plan damaged before the next start:
        // the opening moves nothing by it, sets it aside and says so, never that a check was
        // finished. (One damaged copy loses nothing: the other is read.)
        {
            RenameFixture f;
            copy_run(f, delete_converted);
            f.state().stopping.store(true);
            (void)ok_value(f, "qvx_rename_finalize_copy");
            f.state().stopping.store(false);
            const auto record = f.folder() / std::string(kFinalizeRecordName);
            std::string bytes = qvx::testing_support::read_file(record);
            ASSERT_GT(bytes.size(), 12u);
            std::size_t plan = 9;
            for (int i = 0; i < 4; ++i)
                plan += static_cast<std::size_t>(static_cast<unsigned char>(bytes[4 + i]))
                        << (8 * i);
            bytes[12] ^= 0x40;
            bytes[plan + 12] ^= 0x40;
            std::ofstream(record, std::ios::binary | std::ios::trunc) << bytes;
            const auto photos = [&] {
                auto files = contents(f.folder());
                files.erase(std::string(kFinalizeRecordName));
                files.erase(std::string(kFinalizeRecordAsideName));
                return files;
            };
            const auto before = photos();
            const Json told = reopen(f);
            EXPECT_EQ(told["recordSetAside"], true) << told;
            EXPECT_EQ(told["promoted"], 0) << told;
            ASSERT_EQ(told["errors"].size(), 1u) << told;
            EXPECT_NE(told["errors"][0]["message"].get<std::string>().find(".qvx-finalize.aside"),
                      std::string::npos)
                << told;
            EXPECT_EQ(photos(), before);
            EXPECT_TRUE(stdfs::exists(f.folder() / std::string(kFinalizeRecordAsideName)));
            EXPECT_EQ(reopen(f), Json()) << "told once";
        }

        // Stopped at each later point where it looks for a stop, the checking pass first.
        bool ran_through = false;
        for (int stop_at = 2; !ran_through; ++stop_at) {
            SCOPED_TRACE("stopped at look " + std::to_string(stop_at));
            ASSERT_LT(stop_at, 60);
            RenameFixture f;
            copy_run(f, delete_converted);
            FinalizeResult result;
            {
                auto session = f.state().rename.lock();
                const ApplyReport& report = *(*session)->summary;
                NameSet kept;
                if (report.originals_kept)
                    for (const RenamePair& pair : report.converted_pairs)
                        kept.insert(pair.old_name);
                int looks = 0;
                result =
                    finalize_copy(f.folder(), report.copied_pairs, (*session)->plan->junk,
                                  report.log_path, kept, shell::ui_is_english(),
                                  renamed_stamp_service(), {}, [&] { return ++looks >= stop_at; });
            }
            ran_through = !result.stopped;
            if (result.stopped) {
                EXPECT_TRUE(result.finishes_at_next_open);
                EXPECT_EQ(reopen(f), uninterrupted);
            }
            EXPECT_EQ(contents(f.folder()), expected);
        }
    }
}

}  // namespace
}  // namespace qvx::folder_rename
