// The folder rename on a memory card: FAT32 and exFAT images served through FUSE, where names
// fold case and the two spellings of one file carry two inode numbers. A photo whose new name
// differs from its old one only in letter case is renamed, undone, copied and finalised like
// any other, and nothing is lost, doubled or misnamed "_dup".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "app/rename/renamed_stamp.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "app/rename/testing/heif_fixtures.hpp"
#include "platform/testing/fuse_volume.hpp"
#include "qvx-core/undo.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;
using qvx::testing_support::FuseFs;
using qvx::testing_support::FuseVolume;

Json open_scan_prepare(RenameFixture& f, const stdfs::path& folder) {
    EXPECT_TRUE(f.invoke("qvx_folder_open", {{"folder", folder.string()}}).ok);
    const std::size_t before = f.payloads(kScanDoneEvent).size();
    EXPECT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
    f.wait_done(kScanDoneEvent, before + 1);
    return prepare(f, {{"convertHeic", false}});
}

// A JPEG that holds only its capture time.
std::string exif_jpeg(const std::string& date_time_original) {
    using namespace qvx::testing_support;
    Bytes bytes{0xFF, 0xD8};
    const Bytes app1 = app1_exif(make_tiff({.date_time_original = date_time_original}));
    bytes.insert(bytes.end(), app1.begin(), app1.end());
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return std::string(bytes.begin(), bytes.end());
}

class CardFlow : public ::testing::TestWithParam<FuseFs> {};

TEST_P(CardFlow, CaseOnlyRenameUndoCopyAndFinalise) {
    auto volume = FuseVolume::mount(GetParam());
    if (!volume)
        GTEST_SKIP() << "FUSE volume refused by this machine: " << volume.error();
    RenameFixture f;
    const stdfs::path card = (*volume)->path() / "DCIM";
    // A photo named after its own capture time in upper case: its new name differs only in case.
    const std::string stem = "20231114_221320";
    const std::string photo = exif_jpeg("2023:11:14 22:13:20");
    put_file(card / (stem + ".JPG"), photo, kT);
    const Files before = {{stem + ".JPG", photo}};
    ASSERT_EQ(contents(card), before);

    // Rename: the file is no clash with itself.
    const Json plan = open_scan_prepare(f, card);
    EXPECT_EQ(plan["duplicates"], Json::array()) << plan;
    Json done = apply(f, {{"mode", "rename"}});
    EXPECT_EQ(done["summary"]["errors"], Json::array()) << done;
    const Files renamed = {{stem + ".jpg", photo}};
    EXPECT_EQ(contents(card), renamed);

    // Undo: both names back, exactly as they were spelt.
    const Json undone = ok_value(f, "qvx_rename_undo");
    EXPECT_EQ(undone["errors"], Json::array()) << undone;
    EXPECT_EQ(contents(card), before);

    // Copy mode, then finalise: the copies take the originals' places.
    open_scan_prepare(f, card);
    done = apply(f, {{"mode", "copy"}});
    EXPECT_EQ(done["summary"]["errors"], Json::array()) << done;
    const Json final = ok_value(f, "qvx_rename_finalize_copy");
    EXPECT_EQ(final["errors"], Json::array()) << final;
    EXPECT_EQ(final["deletedOriginals"], 1);
    EXPECT_EQ(contents(card), renamed);
    EXPECT_FALSE(stdfs::exists(card / "renomeados"));
    EXPECT_EQ((*volume)->unmount(), "");
}

// A case-only rename in a non-ASCII letter ("FÉRIAS" to "Férias", which exFAT folds by the
// up-case table on the card): the photo is no clash with itself, and whatever the clash answer
// sent along, it ends under its new name, neither deleted nor doubled.
TEST_P(CardFlow, CaseOnlyRenameBeyondAsciiKeepsThePhotoWhateverTheAnswer) {
    auto volume = FuseVolume::mount(GetParam());
    if (!volume)
        GTEST_SKIP() << "FUSE volume refused by this machine: " << volume.error();
    const stdfs::path card = (*volume)->path() / "DCIM";
    const std::string old_name = "FÉRIAS_20240101_120000.JPG";
    const std::string photo = exif_jpeg("2024:01:01 12:00:00");
    for (const char* answer : {"keepExisting", "keepIncoming", "keepBoth"}) {
        SCOPED_TRACE(answer);
        RenameFixture f;
        stdfs::remove_all(card);
        put_file(card / old_name, photo, kT);
        if (!stdfs::exists(card / old_name))
            GTEST_SKIP() << "this card's driver takes no name beyond ASCII";
        EXPECT_TRUE(f.invoke("qvx_folder_open", {{"folder", card.string()}}).ok);
        const std::size_t before = f.payloads(kScanDoneEvent).size();
        EXPECT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
        f.wait_done(kScanDoneEvent, before + 1);
        const Json plan = prepare(f, {{"convertHeic", false}, {"prefix", "Férias"}});
        EXPECT_EQ(plan["duplicates"], Json::array()) << plan;
        const Json done = apply(
            f,
            {{"mode", "rename"}, {"resolutions", {{{"old", old_name}, {"resolution", answer}}}}});
        EXPECT_EQ(done["summary"]["errors"], Json::array()) << done;
        EXPECT_EQ(contents(card), (Files{{"Férias_20240101_120000.jpg", photo}}));
    }
    EXPECT_EQ((*volume)->unmount(), "");
}

struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}
};

// An undo cut short at any step on a card, a case-only name among its files: the next opening
// finds each photo by what it is, through the names the folder lists (not a spelling the driver
// still answers for), and brings every name back with its own bytes, with no false "already
// exists" and no "_dup".
TEST_P(CardFlow, AnUndoStoppedAtAnyStepIsFinishedWithCaseOnlyNames) {
    auto volume = FuseVolume::mount(GetParam());
    if (!volume)
        GTEST_SKIP() << "FUSE volume refused by this machine: " << volume.error();
    const stdfs::path card = (*volume)->path() / "DCIM";
    const std::string case_only = exif_jpeg("2023:11:14 22:13:20");
    const std::string plain = exif_jpeg("2023:11:14 22:14:20");
    const Files before = {{"20231114_221320.JPG", case_only}, {"IMG_0001.JPG", plain}};
    bool ran_through = false;
    // The first step is the record's: an undo stopped before it has not begun.
    for (int stop_at = 2; !ran_through; ++stop_at) {
        SCOPED_TRACE("stopped before step " + std::to_string(stop_at));
        ASSERT_LT(stop_at, 30);
        RenameFixture f;
        stdfs::remove_all(card);
        for (const auto& [name, bytes] : before)
            put_file(card / name, bytes, kT);
        open_scan_prepare(f, card);
        const Json done = apply(f, {{"mode", "rename"}});
        ASSERT_EQ(done["summary"]["renamed"], 2) << done;
        ApplyReport report;
        {
            auto session = f.state().rename.lock();
            report = *(*session)->summary;
        }
        int count = 0;
        try {
            (void)undo_last_run(card, report, false, renamed_stamp_service(),
                                [&](std::string_view) {
                                    if (++count == stop_at)
                                        throw Stopped();
                                });
            ran_through = true;
        } catch (const Stopped&) {
        }
        // The card taken out and put back before the folder is opened again: other inode
        // numbers, and the times its driver set at each rename.
        if (!ran_through) {
            ASSERT_EQ((*volume)->remount(), "");
        }
        const Json info = ok_value(f, "qvx_folder_open", {{"folder", card.string()}});
        EXPECT_EQ(contents(card), before) << info;
        if (!ran_through) {
            ASSERT_TRUE(info.contains("undoCompleted")) << info;
            EXPECT_EQ(info["undoCompleted"]["errors"], Json::array()) << info;
            EXPECT_EQ(info["undoCompleted"]["renamesUndone"], 2) << info;
        }
    }
    EXPECT_EQ((*volume)->unmount(), "");
}

// The card taken out and put back while the program stays open, then "Undo": the folder comes
// back with other numbers (the FUSE driver mounts it as another device, and hands out inode
// numbers afresh), and the run just made is undone, whatever became of its log meanwhile (kept,
// deleted, or replaced by another run's): the undo goes by the run's report alone.
TEST_P(CardFlow, TheRunJustMadeIsUndoneAfterTheCardComesBack) {
    auto volume = FuseVolume::mount(GetParam());
    if (!volume)
        GTEST_SKIP() << "FUSE volume refused by this machine: " << volume.error();
    const stdfs::path card = (*volume)->path() / "DCIM";
    const Files before = {{"IMG_0001.JPG", exif_jpeg("2023:11:14 22:13:20")},
                          {"IMG_0002.JPG", exif_jpeg("2023:11:14 22:14:20")}};
    enum class Log { kept, deleted, another_runs };
    for (const Log log : {Log::another_runs, Log::deleted, Log::kept}) {
        const bool other_log = log == Log::another_runs;
        SCOPED_TRACE(other_log ? "another run's log" : "the run's log kept or deleted");
        RenameFixture f;
        stdfs::remove_all(card);
        stdfs::create_directories(card);
        for (const auto& [name, bytes] : before)
            put_file(card / name, bytes, kT);
        open_scan_prepare(f, card);
        const Json done = apply(f, {{"mode", "rename"}});
        ASSERT_EQ(done["summary"]["renamed"], 2) << done;
        struct stat was {};
        ASSERT_EQ(::stat(card.c_str(), &was), 0);
        if (log != Log::kept)
            stdfs::remove(card / "_rename_log.csv");
        if (other_log)  // what it holds is not the run's any more
            put_file(card / "_rename_log.csv", "acao,original,destino\nrename,x.jpg,y.jpg\n", kT);
        ASSERT_EQ((*volume)->remount(), "");
        struct stat now {};
        ASSERT_EQ(::stat(card.c_str(), &now), 0);
        RecordProperty("device_changed", was.st_dev != now.st_dev ? "yes" : "no");

        const host::Answer undone = f.invoke("qvx_rename_undo");
        ASSERT_TRUE(undone.ok) << undone.value;
        EXPECT_EQ(undone.value["renamesUndone"], 2) << undone.value;
        EXPECT_EQ(undone.value["errors"], Json::array()) << undone.value;
        EXPECT_EQ(contents(card), before);
    }
    EXPECT_EQ((*volume)->unmount(), "");
}

INSTANTIATE_TEST_SUITE_P(Cards, CardFlow, ::testing::Values(FuseFs::fat32, FuseFs::exfat),
                         [](const auto& p) {
                             return p.param == FuseFs::fat32 ? std::string("Fat32")
                                                             : std::string("Exfat");
                         });

}  // namespace
}  // namespace qvx::folder_rename
