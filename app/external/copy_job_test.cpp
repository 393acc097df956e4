#include "app/external/copy_job.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/external/copy_start.hpp"
#include "app/external/testing/already_there_table.hpp"
#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/fs.hpp"

namespace qvx::external {
namespace {

using testing_support::DriveFixture;
using testing_support::Json;
using testing_support::read_file;
using testing_support::write_file;
namespace stdfs = std::filesystem;

// Every entry below `root`, folders with a trailing '/'.
std::set<std::string> tree(const stdfs::path& root) {
    std::set<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        out.insert(stdfs::relative(e.path(), root).generic_string() +
                   (e.is_directory() && !e.is_symlink() ? "/" : ""));
    return out;
}

Json request(const DriveFixture& f, Json ids, Json layout = {{"type", "flat"}},
             bool delete_after = false, Json resolutions = nullptr) {
    return {{"ids", std::move(ids)},
            {"destination", f.dest().string()},
            {"layout", std::move(layout)},
            {"deleteAfter", delete_after},
            {"resolutions", std::move(resolutions)}};
}

TEST(DriveCopy, CopiesFlatWithDupNamesTimesAndActivityLines) {
    shell::override_ui_language(false);
    DriveFixture f;
    f.file("A/IMG_1.JPG", "first");
    f.file("B/img_1.jpg", "second");
    f.file("clip.mp4", "movie");
    f.file("left.jpg", "not selected");
    ASSERT_TRUE(fs::set_times(f.drive() / "clip.mp4", 0, 1714584605'123456789));
    f.scan(f.drive());

    const Json result = f.copy(request(f, {"A/IMG_1.JPG", "B/img_1.jpg", "clip.mp4"}));
    EXPECT_EQ(result.dump(), Json({{"destination", f.dest().string()},
                                   {"copied", 3},
                                   {"deleted", 0},
                                   {"deleteFailed", 0},
                                   {"failed", 0},
                                   {"skipped", 0},
                                   {"cancelled", false},
                                   {"errors", Json::array()},
                                   {"copiedFiles", {"IMG_1.JPG", "img_1_dup2.jpg", "clip.mp4"}},
                                   {"alreadyCopiedFiles", Json::array()}})
                                 .dump());
    EXPECT_EQ(tree(f.dest()), (std::set<std::string>{"IMG_1.JPG", "img_1_dup2.jpg", "clip.mp4"}));
    EXPECT_EQ(read_file(f.dest() / "img_1_dup2.jpg"), "second");
    EXPECT_EQ(fs::stat(f.dest() / "clip.mp4", true)->times.modified_ns, 1714584605'123456789);
    EXPECT_TRUE(stdfs::exists(f.drive() / "A/IMG_1.JPG"));

    const Json last = f.host().events("qvx://external-copy-progress").back().value;
    EXPECT_EQ(last.dump(),
              R"({"jobId":2,"filesDone":3,"filesTotal":3,"bytesDone":16,"bytesTotal":16,)"
              R"("current":null})");
    const std::string log = f.activity();
    EXPECT_NE(log.find("[INFO] início: copiar de drive externo · origem: " + f.drive().string() +
                       " · destino: " + f.dest().string() +
                       " · arquivos: 3 · excluir do drive: não · organização: tudo junto\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[INFO] fim: copiar de drive externo · 3 copiado(s), 0 apagado(s) do "
                       "drive, 0 com erro, 0 pulado(s)\n"),
              std::string::npos)
        << log;
}

// The page may start its next job the moment it hears that a listing or a copy ended: by then
// the slot is free.
TEST(DriveCopy, TheSlotIsFreeWhenThePageHearsAJobEnded) {
    DriveFixture f;
    f.file("IMG_1.JPG", "one");
    std::promise<bool> free_at_listing_done;
    std::promise<bool> free_at_copy_done;
    f.host().on_event([&](std::string_view event, const Json&) {
        const auto free = [&] { return shell::ensure_no_job(f.state().jobs).has_value(); };
        if (event == "qvx://external-done")
            free_at_listing_done.set_value(free());
        else if (event == "qvx://external-copy-done")
            free_at_copy_done.set_value(free());
    });
    f.scan(f.drive());
    EXPECT_TRUE(free_at_listing_done.get_future().get());
    f.copy(request(f, {"IMG_1.JPG"}));
    EXPECT_TRUE(free_at_copy_done.get_future().get());
    f.host().on_event(nullptr);
}

TEST(DriveCopy, MirrorsFoldersOrSortsByCaptureDay) {
    DriveFixture f;
    f.file("DCIM/100/a.jpg", "a");
    f.file("b.jpg", "b");
    f.scan(f.drive());
    // 2024-05-31 23:30 as the camera wrote it.
    f.state().external.with([](auto& s) {
        s->items[s->index.at("DCIM/100/a.jpg")].captured = DateTime::from_unix(1717198200);
    });

    f.copy(request(f, {"DCIM/100/a.jpg", "b.jpg"}, {{"type", "mirrorSource"}}));
    EXPECT_EQ(tree(f.dest()),
              (std::set<std::string>{"DCIM/", "DCIM/100/", "DCIM/100/a.jpg", "b.jpg"}));
    stdfs::remove_all(f.dest());

    f.copy(request(f, {"DCIM/100/a.jpg", "b.jpg"},
                   {{"type", "byDate"}, {"organization", "byYearMonthDay"}}));
    EXPECT_EQ(tree(f.dest()), (std::set<std::string>{"2024/", "2024/05/", "2024/05/31/",
                                                     "2024/05/31/a.jpg", "b.jpg"}));
    EXPECT_NE(f.activity().find("organização: por data (byYearMonthDay)"), std::string::npos);
}

// A copy made again finds what the first run put in place, in sub-folders too: the result names
// where each of those files lies, so that the rename that follows takes the whole selection and
// not only what this run copied (nothing) or the destination's top level.
TEST(DriveCopy, ACopyMadeAgainNamesTheFilesAlreadyThereWhereverTheyLie) {
    const Json layouts[] = {{{"type", "mirrorSource"}},
                            {{"type", "byDate"}, {"organization", "byYearMonth"}}};
    for (const Json& layout : layouts) {
        SCOPED_TRACE(layout.dump());
        DriveFixture f;
        f.file("DCIM/100/a.jpg", "a");
        f.file("DCIM/101/b.jpg", "b");
        f.file("top.jpg", "top");
        f.scan(f.drive());
        f.state().external.with([](auto& s) {
            for (auto& item : s->items)
                item.captured = DateTime::from_unix(1717198200);  // 2024-05-31
        });
        const Json ids = {"DCIM/100/a.jpg", "DCIM/101/b.jpg", "top.jpg"};
        const Json first = f.copy(request(f, ids, layout));
        ASSERT_EQ(first["copied"], 3) << first.dump();
        EXPECT_EQ(first["alreadyCopiedFiles"], Json::array());

        const Json again = f.copy(request(f, ids, layout, true));
        EXPECT_EQ(again["copied"], 0) << again.dump();
        EXPECT_EQ(again["deleted"], 3) << again.dump();
        EXPECT_EQ(again["copiedFiles"], Json::array());
        EXPECT_EQ(again["alreadyCopiedFiles"], first["copiedFiles"]) << again.dump();
    }
}

TEST(DriveCopy, DeletesVerifiedSourcesAndPrunesTheSession) {
    DriveFixture f;
    f.file("a.jpg", "a");
    f.file("sub/b.jpg", "b");
    f.file("keep.jpg", "k");
    f.file("skip.jpg", "s");
    f.scan(f.drive());
    write_file(f.dest() / "skip.jpg", "mine");

    const Json result =
        f.copy(request(f, {"a.jpg", "sub/b.jpg", "skip.jpg", "skip.jpg"}, {{"type", "flat"}}, true,
                       {{"skip.jpg", "keepExisting"}, {"x", "keepBoth"}}));
    EXPECT_EQ(result["copied"], 2);
    EXPECT_EQ(result["deleted"], 2);
    EXPECT_EQ(result["skipped"], 1);
    EXPECT_FALSE(stdfs::exists(f.drive() / "a.jpg"));
    EXPECT_FALSE(stdfs::exists(f.drive() / "sub/b.jpg"));
    EXPECT_EQ(read_file(f.dest() / "skip.jpg"), "mine");
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"keep.jpg", "skip.jpg"}));
    EXPECT_EQ(f.state().external.snapshot()->index.at("skip.jpg"), 1u);
    EXPECT_NE(f.activity().find("2 copiado(s), 2 apagado(s) do drive, 0 com erro, 1 pulado(s)"),
              std::string::npos);
}

// A source that another program moved away between its copy and its deletion is told as
// already gone, and is neither deleted by the copy nor counted as kept on the drive.
TEST(DriveCopy, ASourceGoneBeforeItsDeletionIsToldSoAndNotCountedAsKept) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("a.jpg", "photo a");
    f.file("b.jpg", "photo b");
    f.scan(f.drive());
    CopyRequest r{{"a.jpg", "b.jpg"}, f.dest().string(), {}, true, std::nullopt};
    // The job's clock is read at its start, after each chunk, and once a file is copied: the
    // third reading comes right after a.jpg was copied.
    const stdfs::path gone = f.drive() / "a.jpg";
    r.now = [gone, readings = std::make_shared<int>(0)] {
        if (++*readings == 3)
            stdfs::rename(gone, gone.parent_path().parent_path() / "moved.jpg");
        return std::chrono::steady_clock::time_point();
    };
    ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
    f.wait_done("qvx://external-copy-done", 1);
    const Json result = f.host().events("qvx://external-copy-done").back().value["result"];
    EXPECT_EQ(result["copied"], 2) << result.dump();
    EXPECT_EQ(result["deleted"], 1) << result.dump();
    EXPECT_EQ(result["deleteFailed"], 0) << result.dump();
    EXPECT_EQ(result["errors"],
              (Json{{{"name", "a.jpg"},
                     {"message", "copied; the file was already gone from the drive"}}}));
    EXPECT_EQ(read_file(f.dest() / "a.jpg"), "photo a");
}

// A move made again, of photos an earlier run copied, races another instance that moves the same
// photos elsewhere: whichever phase of this copy finds a photo taken away (before the job looked
// at the destination, before its turn, in the middle of its own deletion, or while the files
// before it were copied), it is told as already gone from the drive, never as a failed copy or a
// deletion that failed; every photo is at this copy's destination or where the other took it.
TEST(DriveCopy, APhotoMovedAwayByAnotherCopyIsAlreadyGoneInEveryPhase) {
    shell::override_ui_language(true);
    struct Case {
        const char* phase;
        bool copied_before;  // an earlier run copied every photo to this destination
        int clock_reading;   // the job's clock reading at which the others are moved (0: none)
        const char* removal_step;  // or the first deletion's step at which they are moved
        bool that_photo_too;       // the photo being deleted then is moved as well
    };
    const Case cases[] = {
        {"before the job looked at the destination", true, 1, "", true},
        {"after the plan, before their turn", true, 0, "noted", false},
        {"in the middle of its own deletion", true, 0, "noted", true},
        {"while the first one is copied", false, 2, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        DriveFixture f;
        std::vector<std::string> names;
        for (int i = 0; i < 6; ++i) {
            names.push_back(fmt::format("IMG_{}.JPG", i));
            f.file("DCIM/" + names.back(), fmt::format("photo {}", i));
            if (c.copied_before)
                write_file(f.dest() / names.back(), fmt::format("photo {}", i));
        }
        f.scan(f.drive() / "DCIM");
        const stdfs::path card = f.drive() / "DCIM";
        const stdfs::path elsewhere = f.drive() / "elsewhere";
        stdfs::create_directories(elsewhere);
        // What the other instance does: takes the photos, all but the first unless told.
        const auto take = [card, elsewhere](bool first_too) {
            std::vector<std::string> there;
            for (const auto& e : stdfs::directory_iterator(card))
                there.push_back(e.path().filename().string());
            for (const std::string& name : there)
                if (first_too || name != "IMG_0.JPG")
                    stdfs::rename(card / name, elsewhere / name);
        };
        CopyRequest r{names, f.dest().string(), {}, true, std::nullopt};
        auto taken = std::make_shared<std::atomic<bool>>(false);
        if (c.clock_reading > 0)
            r.now = [take, taken, first = c.that_photo_too, at = c.clock_reading,
                     readings = std::make_shared<int>(0)] {
                if (++*readings == at && !taken->exchange(true))
                    take(first);
                return std::chrono::steady_clock::now();
            };
        else
            r.on_removal_step = [take, taken, c](std::string_view step) {
                if (step == c.removal_step && !taken->exchange(true))
                    take(c.that_photo_too);
            };
        ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
        f.wait_done("qvx://external-copy-done", 1);
        const Json result = f.host().events("qvx://external-copy-done").back().value["result"];
        EXPECT_TRUE(taken->load());
        EXPECT_EQ(result["failed"], 0) << result.dump();
        EXPECT_EQ(result["deleteFailed"], 0) << result.dump();
        EXPECT_FALSE(result["errors"].empty()) << result.dump();
        for (const Json& error : result["errors"])
            EXPECT_TRUE(error["message"].get<std::string>().ends_with(
                "the file was already gone from the drive"))
                << error.dump();
        for (int i = 0; i < 6; ++i) {
            const std::string name = names[static_cast<std::size_t>(i)];
            const stdfs::path at =
                stdfs::exists(f.dest() / name) ? f.dest() / name : elsewhere / name;
            EXPECT_EQ(read_file(at), fmt::format("photo {}", i)) << name;
        }
        EXPECT_TRUE(stdfs::is_empty(card));
    }
}

// Two instances (two users' sessions, or one started twice) move the same card folder into
// two destinations at once: every photo is moved, once or twice, and none is lost; a photo the
// other copy moved first is told as already gone from the drive, never as a failed copy or a
// deletion that failed for a false reason.
TEST(DriveCopy, TwoInstancesMovingOneFolderTellEveryPhotoTruly) {
    shell::override_ui_language(true);
    constexpr int kPhotos = 300;
    DriveFixture first;
    DriveFixture second;
    std::vector<std::string> ids;
    for (int i = 0; i < kPhotos; ++i) {
        ids.push_back(fmt::format("DCIM/IMG_{:04}.JPG", i));
        first.file(ids.back(), fmt::format("photo {} ", i) + std::string(4000, 'x'));
    }
    const stdfs::path card = first.drive() / "DCIM";
    first.scan(card);
    second.scan(card);
    std::vector<std::string> names;
    for (const std::string& id : ids)
        names.push_back(id.substr(5));
    for (DriveFixture* f : {&first, &second})
        ASSERT_TRUE(
            f->invoke("qvx_external_copy", request(*f, names, {{"type", "flat"}}, true)).ok);
    Json results[2];
    int n = 0;
    for (DriveFixture* f : {&first, &second}) {
        f->wait_done("qvx://external-copy-done", 1);
        results[n++] = f->host().events("qvx://external-copy-done").back().value["result"];
    }
    for (const Json& result : results) {
        EXPECT_EQ(result["failed"], 0) << result.dump();
        EXPECT_EQ(result["deleteFailed"], 0) << result.dump();
        for (const Json& error : result["errors"]) {
            const std::string message = error["message"].get<std::string>();
            EXPECT_NE(message.find("already gone from the drive"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(results[0]["deleted"].get<int>() + results[1]["deleted"].get<int>(), kPhotos);
    EXPECT_TRUE(stdfs::is_empty(card));
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = names[static_cast<std::size_t>(i)];
        const std::string bytes = fmt::format("photo {} ", i) + std::string(4000, 'x');
        const bool in_first = stdfs::exists(first.dest() / name);
        const bool in_second = stdfs::exists(second.dest() / name);
        EXPECT_TRUE(in_first || in_second) << "lost: " << name;
        if (in_first) {
            EXPECT_EQ(read_file(first.dest() / name), bytes);
        }
        if (in_second) {
            EXPECT_EQ(read_file(second.dest() / name), bytes);
        }
    }
}

// A photo whose very bytes are already at the destination under another name of its "_dupN"
// family (one given back as "X_dup2" after a kill while "X" was taken, or copied once as
// "X_dup2" beside another "X") is not copied a second time: the check counts it as copied, and
// a deleting copy lets its source go without adding a file.
TEST(DriveCopy, APhotoAlreadyThereUnderANameOfItsFamilyIsNotCopiedAgain) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("DCIM/IMG_1_dup2.jpg", "photo one");
    f.file("DCIM/IMG_2.jpg", "photo two");
    f.file("DCIM/IMG_3_dup2.jpg", "photo three");
    f.scan(f.drive());
    write_file(f.dest() / "IMG_1.jpg", "photo one");
    write_file(f.dest() / "IMG_2.jpg", "another photo two");
    write_file(f.dest() / "IMG_2_dup2.jpg", "photo two");
    write_file(f.dest() / "IMG_3.jpg", "another photo three");
    const Json ids = {"DCIM/IMG_1_dup2.jpg", "DCIM/IMG_2.jpg", "DCIM/IMG_3_dup2.jpg"};
    const Json check =
        f.invoke("qvx_external_check",
                 {{"ids", ids}, {"destination", f.dest().string()}, {"layout", {{"type", "flat"}}}})
            .value;
    EXPECT_EQ(check["duplicates"], Json::array()) << check.dump();
    EXPECT_EQ(check["alreadyCopied"], Json({"DCIM/IMG_1_dup2.jpg", "DCIM/IMG_2.jpg"}))
        << check.dump();
    const Json result = f.copy(request(f, ids, {{"type", "flat"}}, true));
    EXPECT_EQ(result["copied"], 1) << result.dump();
    EXPECT_EQ(result["deleted"], 3) << result.dump();
    EXPECT_EQ(result["copiedFiles"], Json({"IMG_3_dup2.jpg"})) << result.dump();
    EXPECT_EQ(tree(f.dest()), (std::set<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_2_dup2.jpg",
                                                     "IMG_3.jpg", "IMG_3_dup2.jpg"}));
    EXPECT_EQ(read_file(f.dest() / "IMG_3_dup2.jpg"), "photo three");
    EXPECT_TRUE(stdfs::is_empty(f.drive() / "DCIM"));
}

// Whether a photo is at the destination already is told by its whole "_dupN" family: a form cut
// to fit a name of 255 bytes, or one past a gap in the numbers, holds it as well as any other,
// and it is not copied a third time. A new photo whose long name is taken there gets a "_dupN"
// name cut to fit, not a failure for its length. The check and the copy tell by the bytes, so a
// file of the same size and time with other bytes is no copy, and the check counts none.
TEST(DriveCopy, APhotoIsKnownAtTheDestinationUnderEveryFormOfItsDupName) {
    shell::override_ui_language(true);
    constexpr std::int64_t kTime = 1'600'000'000'000'000'000;
    const std::string long_stem(250, 'C');
    struct Row {
        const char* what;
        std::string name;                             // of the photo, in DCIM
        std::map<std::string, std::string> existing;  // at the destination, all of kTime
        bool shown_copied;                            // the check's `alreadyCopied`
        std::string copied_as;                        // empty: not copied again
    };
    const std::vector<Row> rows = {
        {"cut to fit",
         long_stem + ".jpg",
         {{long_stem + ".jpg", "another photo"},
          {long_stem.substr(0, 246) + "_dup2.jpg", "the photo"}},
         true,
         ""},
        {"after a gap",
         "IMG_5.jpg",
         {{"IMG_5.jpg", "another photo"}, {"IMG_5_dup3.jpg", "the photo"}},
         true,
         ""},
        {"a long name taken",
         long_stem + "C.jpg",
         {{long_stem + "C.jpg", "another photo"}},
         false,
         long_stem.substr(0, 246) + "_dup2.jpg"},
        {"the same size and time, other bytes",
         "IMG_7.jpg",
         {{"IMG_7.jpg", "another photo"}, {"IMG_7_dup2.jpg", "not photo"}},
         false,
         "IMG_7_dup3.jpg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DriveFixture f;
        f.file("DCIM/" + row.name, "the photo");
        ASSERT_TRUE(fs::set_times(f.drive() / "DCIM" / row.name, kTime, kTime));
        f.scan(f.drive());
        std::set<std::string> before;
        for (const auto& [name, bytes] : row.existing) {
            write_file(f.dest() / name, bytes);
            ASSERT_TRUE(fs::set_times(f.dest() / name, kTime, kTime));
            before.insert(name);
        }
        const Json ids = {"DCIM/" + row.name};
        const Json check = f.invoke("qvx_external_check", {{"ids", ids},
                                                           {"destination", f.dest().string()},
                                                           {"layout", {{"type", "flat"}}}})
                               .value;
        EXPECT_EQ(check["alreadyCopied"], row.shown_copied ? ids : Json::array()) << check.dump();
        EXPECT_EQ(check["warnings"], Json::array()) << check.dump();
        const Json result = f.copy(request(f, ids, {{"type", "flat"}}));
        EXPECT_EQ(result["failed"], 0) << result.dump();
        EXPECT_EQ(result["copied"], row.copied_as.empty() ? 0 : 1) << result.dump();
        if (!row.copied_as.empty()) {
            EXPECT_EQ(result["copiedFiles"], Json({row.copied_as})) << result.dump();
            EXPECT_EQ(read_file(f.dest() / row.copied_as), "the photo");
            before.insert(row.copied_as);
        }
        EXPECT_EQ(tree(f.dest()), before);
        for (const auto& [name, bytes] : row.existing)
            EXPECT_EQ(read_file(f.dest() / name), bytes) << name;
    }
}

// A photo whose bytes are already at the destination is never asked about nor copied again,
// whatever time that copy carries (its own, an hour off, the time it was made, under a "_dupN"
// form), and gets the photo's time back; another photo of the same name, size and time is no
// copy, and both are kept.
TEST(DriveCopy, APhotoAlreadyThereIsKnownByItsBytesWhateverItsTime) {
    DriveFixture place;  // a folder on the disk the tests run on
    testing_support::run_already_there_table(place.dest() / "Photos");
}

TEST(DriveCopy, KeepIncomingReplacesTheExistingFile) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("DCIM/IMG_1.jpg", "incoming");
    f.file("OTHER/IMG_2.jpg", "incoming too");
    f.scan(f.drive());
    write_file(f.dest() / "IMG_1.jpg", "existing");
    stdfs::create_directories(f.dest() / "IMG_2.jpg");  // a folder is never replaced

    const Json result =
        f.copy(request(f, {"DCIM/IMG_1.jpg", "OTHER/IMG_2.jpg"}, {{"type", "flat"}}, true,
                       {{"DCIM/IMG_1.jpg", "keepIncoming"}, {"OTHER/IMG_2.jpg", "keepIncoming"}}));
    EXPECT_EQ(read_file(f.dest() / "IMG_1.jpg"), "incoming");
    EXPECT_EQ(read_file(f.dest() / "IMG_2_dup2.jpg"), "incoming too");
    EXPECT_EQ(tree(f.dest()), (std::set<std::string>{"IMG_1.jpg", "IMG_2.jpg/", "IMG_2_dup2.jpg"}));
    EXPECT_EQ(result["copied"], 2);
    EXPECT_EQ(result["failed"], 0);
    EXPECT_EQ(result["deleted"], 2);  // the kept copy is verified under its new name
    EXPECT_EQ(result["copiedFiles"], Json({"IMG_1.jpg", "IMG_2_dup2.jpg"}));
    EXPECT_EQ(result["errors"],
              Json::array({{{"name", "OTHER/IMG_2.jpg"},
                            {"message", "replace IMG_2.jpg: o destino é uma pasta"}}}));
}

TEST(DriveCopy, RefusalsBeforeTheJob) {
    shell::override_ui_language(true);
    DriveFixture f;
    EXPECT_EQ(f.invoke("qvx_external_copy", request(f, Json::array())).value["code"], "noScan");
    f.file("a.jpg", "a");
    f.scan(f.drive());
    Json inside = request(f, {"a.jpg"});
    inside["destination"] = (f.drive() / "x" / ".." / "Out").string();
    EXPECT_EQ(f.invoke("qvx_external_copy", inside).value,
              (Json{{"code", "destinationInsideSource"},
                    {"message", "Choose a destination folder different from the source."}}));
    EXPECT_EQ(f.invoke("qvx_external_copy", request(f, {"a.jpg", "b.jpg"})).value["code"],
              "notFound");
    EXPECT_FALSE(stdfs::exists(f.dest()));

    Json below_file = request(f, {"a.jpg"});
    below_file["destination"] = (f.drive() / "a.jpg" / "dest").string();
    EXPECT_EQ(f.invoke("qvx_external_copy", below_file).value["code"], "destinationInsideSource");

    const auto held = shell::claim_job(f.state().jobs, shell::kDownloadJob);
    EXPECT_EQ(f.invoke("qvx_external_copy", request(f, {"a.jpg"})).value["code"], "busy");
    EXPECT_TRUE(stdfs::is_directory(f.dest()));  // made before the slot was asked for
    shell::finish_job(f.state().jobs, held->id);

    EXPECT_EQ(f.invoke("qvx_external_copy", {{"ids", {"a.jpg"}},
                                             {"destination", f.dest().string()},
                                             {"layout", {{"type", "flat"}}},
                                             {"deleteAfter", false},
                                             {"resolutions", {{"a.jpg", "keepAll"}}}})
                  .value,
              Json("invalid args `resolutions` for command `qvx_external_copy`: unknown variant "
                   "`keepAll`, expected one of `keepExisting`, `keepIncoming`, `keepBoth`"));
}

// Another instance copying into the same destination holds it: this copy waits its turn
// (refused as busy) rather than plan the same free names and copy every file a second time.
TEST(DriveCopy, ASecondCopyIntoTheSameDestinationWaitsItsTurn) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("a.jpg", "a");
    f.scan(f.drive());
    stdfs::create_directories(f.dest());
    {
        const auto other = lock_destination(f.dest());  // as another process would hold it
        ASSERT_TRUE(other);
        const Json refused = f.copy(request(f, {"a.jpg"}));
        EXPECT_EQ(refused, (Json{{"code", "busy"},
                                 {"message",
                                  "Another copy is writing into this destination folder now. "
                                  "Wait for it to finish and try again."}}));
        EXPECT_FALSE(stdfs::exists(f.dest() / "a.jpg"));
    }
    EXPECT_EQ(f.copy(request(f, {"a.jpg"}))["copied"], 1);
    // The lock went with the job: the next copy runs at once and finds the file there, which
    // this run did not copy.
    const Json again = f.copy(request(f, {"a.jpg"}));
    EXPECT_EQ(again["copied"], 0) << again.dump();
    EXPECT_EQ(again["copiedFiles"], Json::array());
    EXPECT_EQ(again["failed"], 0);
    EXPECT_FALSE(stdfs::exists(f.dest() / "a_dup2.jpg"));
}

// The start answers before the job looks at what is already at the destination (a replacement a
// crash left half done, files an earlier run copied, whose comparison reads both whole): the job
// waits at its first reading of the clock and nothing there has been touched yet. The run then
// counts as copied only what it copied itself, and lets every proved source go.
TEST(DriveCopy, TheStartAnswersBeforeTheJobLooksAtWhatIsAlreadyThere) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("a.jpg", "photo a");
    f.file("b.jpg", "photo b");
    f.file("c.jpg", "photo c");
    f.scan(f.drive());
    write_file(f.dest() / "a.jpg", "photo a");
    write_file(f.dest() / "b.jpg", "old b");
    write_file(f.dest() / "_qvx_replace_b.jpg", "photo b");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CopyRequest r{{"a.jpg", "b.jpg", "c.jpg"}, f.dest().string(), {}, true, std::nullopt};
    r.now = [released] {
        released.wait();
        return std::chrono::steady_clock::time_point();
    };
    ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
    EXPECT_EQ(read_file(f.dest() / "b.jpg"), "old b");
    EXPECT_TRUE(stdfs::exists(f.dest() / "_qvx_replace_b.jpg"));
    release.set_value();
    f.wait_done("qvx://external-copy-done", 1);

    const Json result = f.host().events("qvx://external-copy-done").back().value["result"];
    EXPECT_EQ(result["copied"], 1) << result.dump();
    EXPECT_EQ(result["copiedFiles"], Json({"c.jpg"}));
    EXPECT_EQ(result["deleted"], 3);
    EXPECT_EQ(result["failed"], 0);
    EXPECT_EQ(tree(f.dest()), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(read_file(f.dest() / "b.jpg"), "photo b");
    EXPECT_TRUE(stdfs::is_empty(f.drive()));
    EXPECT_NE(f.activity().find("fim: copiar de drive externo · 1 copiado(s), 3 apagado(s)"),
              std::string::npos)
        << f.activity();
}

TEST(DriveCopy, AJobWithoutItemsEndsAtOnce) {
    DriveFixture f;
    f.file("a.jpg", "a");
    f.scan(f.drive());
    const Json result =
        f.copy(request(f, {"a.jpg"}, {{"type", "flat"}}, false, {{"a.jpg", "keepExisting"}}));
    EXPECT_EQ(result["skipped"], 1);
    EXPECT_EQ(result["copied"], 0);
    const auto progress = f.host().events("qvx://external-copy-progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].value.dump(),
              R"({"jobId":2,"filesDone":0,"filesTotal":0,"bytesDone":0,"bytesTotal":0,)"
              R"("current":null})");
    EXPECT_NE(f.activity().find("arquivos: 0 · excluir do drive: não"), std::string::npos);
}

// A folder of the library read as the source and sorted back into the library by date: the
// date folder the copy would write into is the source's own folder, so the copy is refused before
// anything is written, and the photo stays as it was.
TEST(DriveCopy, ACopyOntoItsOwnSourceNeverDeletesIt) {
    shell::override_ui_language(true);
    DriveFixture f;
    const stdfs::path library = f.shell().root() / "library";
    const stdfs::path year = library / "2024";
    write_file(year / "05" / "x.jpg", "the only copy");
    f.scan(year);
    f.state().external.with(
        [](auto& s) { s->items[0].captured = DateTime::from_unix(1717198200); });  // May 2024
    const Json layout = {{"type", "byDate"}, {"organization", "byYearMonth"}};
    const Json check =
        f.invoke("qvx_external_check",
                 {{"ids", {"05/x.jpg"}}, {"destination", library.string()}, {"layout", layout}})
            .value;
    EXPECT_EQ(check["insideSource"], true) << check.dump();

    Json args = request(f, {"05/x.jpg"}, layout, true, {{"05/x.jpg", "keepIncoming"}});
    args["destination"] = library.string();
    const Json result = f.copy(args);
    EXPECT_EQ(result["code"], "destinationInsideSource") << result.dump();
    EXPECT_EQ(read_file(year / "05" / "x.jpg"), "the only copy");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(year / "05"), stdfs::directory_iterator()),
              1);
}

// Every copy of a batch holds its temporary open until the batch lands: under a low limit of
// open descriptors (1024 is a common default) the batches stay small enough that no copy fails
// for want of one, and sources are deleted as usual.
TEST(DriveCopy, ManyFilesFitTheDescriptorLimit) {
    DriveFixture f;
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i) {
        ids.push_back(fmt::format("DCIM/{}/IMG_{:04}.jpg", i / 100, i));
        f.file(ids.back(), ids.back());
    }
    f.scan(f.drive());
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 192);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const Json result = f.copy(request(f, ids, {{"type", "mirrorSource"}}, true));
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(result["errors"], Json::array());
    EXPECT_EQ(result["copied"], 300);
    EXPECT_EQ(result["deleted"], 300);
    EXPECT_EQ(read_file(f.dest() / ids[299]), ids[299]);
}

// The job run directly on a plan whose target appeared after the start.
TEST(DriveCopy, ATargetThatAppearedMeanwhileFailsAndIsLeftAlone) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("a.jpg", "incoming");
    f.file("b.jpg", "fine");
    f.scan(f.drive());
    write_file(f.dest() / "a.jpg", "theirs");

    ExternalCopyJob job;
    job.items = f.state().external.snapshot()->items;
    job.source = f.drive().string();
    job.destination = f.dest().string();
    job.targets = {{"a.jpg", "a.jpg"}, {"b.jpg", "b.jpg"}};
    job.delete_after = true;
    shell::JobGuard guard(f.state().jobs,
                          shell::claim_job(f.state().jobs, shell::kExternalCopyJob).value());
    const ExternalCopyResult result = run_external_copy(f.state(), f.host(), guard, job);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(result.copied, 1u);
    EXPECT_EQ(result.deleted, 1u);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].message, "File exists (os error 17)");
    EXPECT_EQ(read_file(f.dest() / "a.jpg"), "theirs");
    EXPECT_TRUE(stdfs::exists(f.drive() / "a.jpg"));
    EXPECT_NE(f.activity().find("[ERRO] cópia do drive falhou: a.jpg: File exists (os error 17)"),
              std::string::npos);
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"a.jpg"}));
}

// Temporaries a killed job left: the folders the job writes into lose ours, whatever else
// looks like them stays, and folders it does not write into are not its business.
TEST(DriveCopy, LeftoversOfAnInterruptedCopyGoWhereTheJobWrites) {
    DriveFixture f;
    f.file("DCIM/100/a.jpg", "a");
    f.scan(f.drive());
    const std::string leftover = ".a.jpg.quonderavelix-0badc0de.part";
    const std::string look_alike = ".b.jpg.quonderavelix-0badc0df.part";
    write_file(f.dest() / "DCIM" / "100" / leftover, "partial");
    write_file(f.dest() / "DCIM" / leftover, "partial, a folder the job only passes through");
    write_file(f.dest() / "other" / leftover, "partial, elsewhere");
    write_file(f.shell().root() / "outside.jpg", "not ours");
    stdfs::create_symlink(f.shell().root() / "outside.jpg", f.dest() / "DCIM" / "100" / look_alike);

    const Json result = f.copy(request(f, {"DCIM/100/a.jpg"}, {{"type", "mirrorSource"}}));
    EXPECT_EQ(result["copied"], 1);
    EXPECT_EQ(read_file(f.shell().root() / "outside.jpg"), "not ours");
    EXPECT_TRUE(stdfs::is_symlink(f.dest() / "DCIM" / "100" / look_alike));
    stdfs::remove(f.dest() / "DCIM" / "100" / look_alike);
    EXPECT_EQ(tree(f.dest()),
              (std::set<std::string>{"DCIM/", "DCIM/" + leftover, "DCIM/100/", "DCIM/100/a.jpg",
                                     "other/", "other/" + leftover}));
}

// A 10 MB file is read in 4 MiB chunks; the job's clock, read after every chunk, stands in for
// another program (or the user) acting between two chunks.
class ChunkedCopy : public ::testing::Test {
  protected:
    ChunkedCopy() {
        f.file("big.mov", std::string(10'000'000, 'v'));
        f.scan(f.drive());
    }

    Json run(std::function<void(int reading)> between_chunks, bool delete_after = false) {
        CopyRequest r{{"big.mov"}, f.dest().string(), {}, delete_after, std::nullopt};
        r.now = [this, between_chunks, readings = std::make_shared<std::atomic<int>>(0)] {
            between_chunks((*readings)++);
            return std::chrono::steady_clock::time_point();
        };
        EXPECT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
        f.wait_done("qvx://external-copy-done", 1);
        return f.host().events("qvx://external-copy-done").back().value["result"];
    }

    DriveFixture f;
};

TEST_F(ChunkedCopy, CancellingBetweenChunksRemovesThePartialCopy) {
    const Json result = run([this](int reading) {
        if (reading == 1)  // after the first chunk
            shell::cancel_job(f.state().jobs, std::nullopt);
    });
    EXPECT_EQ(result["cancelled"], true);
    EXPECT_EQ(result["copied"], 0);
    EXPECT_EQ(result["failed"], 0);
    EXPECT_EQ(result["errors"], Json::array());
    EXPECT_TRUE(tree(f.dest()).empty());
    EXPECT_NE(f.activity().find("0 copiado(s), 0 apagado(s) do drive, 0 com erro, 0 pulado(s), "
                                "cancelado"),
              std::string::npos);
}

TEST_F(ChunkedCopy, ASourceThatShrankMeanwhileIsNotCopiedNorDeleted) {
    shell::override_ui_language(true);
    const Json result = run(
        [this](int reading) {
            if (reading == 1)
                stdfs::resize_file(f.drive() / "big.mov", 1'000'000);
        },
        true);
    EXPECT_EQ(result["failed"], 1);
    EXPECT_EQ(result["deleted"], 0);
    EXPECT_EQ(
        result["errors"],
        Json::array({{{"name", "big.mov"}, {"message", "the copy size differs from the source"}}}));
    EXPECT_TRUE(tree(f.dest()).empty());
    EXPECT_TRUE(stdfs::exists(f.drive() / "big.mov"));
    EXPECT_EQ(f.activity().find("[ERRO]"), std::string::npos);
}

TEST_F(ChunkedCopy, ProgressDuringAFileCountsItsChunks) {
    // Every reading of the clock is far from the last: each chunk reports.
    std::atomic<int> base{0};
    CopyRequest r{{"big.mov"}, f.dest().string(), {}, false, std::nullopt};
    r.now = [&base] { return std::chrono::steady_clock::time_point(std::chrono::seconds(base++)); };
    ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
    f.wait_done("qvx://external-copy-done", 1);
    std::vector<std::uint64_t> bytes;
    for (const auto& m : f.host().events("qvx://external-copy-progress"))
        bytes.push_back(m.value["bytesDone"].get<std::uint64_t>());
    EXPECT_EQ(bytes, (std::vector<std::uint64_t>{4194304, 8388608, 10000000, 10000000}));
    EXPECT_EQ(f.host().events("qvx://external-copy-progress")[0].value["current"], "big.mov");
    EXPECT_EQ(read_file(f.dest() / "big.mov").size(), 10'000'000u);
}

}  // namespace
}  // namespace qvx::external

namespace qvx::external {
namespace {

// Copies are published together after the last one: a name taken by hand in between fails
// that file alone, leaves no temporary and keeps its source, while the others land and their
// sources go.
TEST(DriveCopyBatch, ANameTakenBeforeTheBatchLandsFailsThatFileOnly) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("a.jpg", "small");
    f.file("big.mov", std::string(10'000'000, 'v'));
    f.scan(f.drive());
    CopyRequest r{{"a.jpg", "big.mov"}, f.dest().string(), {}, true, std::nullopt};
    r.now = [this_dest = f.dest(), taken = std::make_shared<std::atomic<bool>>(false)] {
        // While big.mov is being written, someone saves their own a.jpg.
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(this_dest, ec))
            if (e.path().filename().string().starts_with(".big.mov.") && !taken->exchange(true))
                write_file(this_dest / "a.jpg", "theirs");
        return std::chrono::steady_clock::time_point();
    };
    ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
    f.wait_done("qvx://external-copy-done", 1);
    const Json result = f.host().events("qvx://external-copy-done").back().value["result"];
    EXPECT_EQ(result["copied"], 1);
    EXPECT_EQ(result["failed"], 1);
    EXPECT_EQ(result["deleted"], 1);
    EXPECT_EQ(result["copiedFiles"], Json({"big.mov"}));
    EXPECT_EQ(result["errors"],
              Json::array({{{"name", "a.jpg"}, {"message", "File exists (os error 17)"}}}));
    EXPECT_EQ(tree(f.dest()), (std::set<std::string>{"a.jpg", "big.mov"}));
    EXPECT_EQ(read_file(f.dest() / "a.jpg"), "theirs");
    EXPECT_EQ(read_file(f.drive() / "a.jpg"), "small");
    EXPECT_FALSE(stdfs::exists(f.drive() / "big.mov"));
}

}  // namespace
}  // namespace qvx::external
