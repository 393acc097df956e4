// Downloads through the dispatcher: the mock phone opened by the device flow, the catalogue it
// reads, then the check, the start, the job and its end as the page sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>

#include <fmt/format.h>

#include "app/download/conversion_note.hpp"
#include "app/download/download_start.hpp"
#include "app/download/testing/download_fixture.hpp"
#include "app/download/testing/fake_session.hpp"
#include "app/shell/errors.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/language.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fs.hpp"
#include "qvx-core/source_note.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::download {
namespace {

using testing_support::DownloadFixture;
using testing_support::Json;
using testing_support::PhoneFiles;
using testing_support::read_text;

TEST(DownloadFlow, DownloadsVerifiesDeletesAndRemembers) {
    DownloadFixture f(PhoneFiles{{"DCIM/Camera/IMG_1.jpg", "1111"},
                                 {"DCIM/Camera/VID_2.mp4", "22"},
                                 {"Download/notes.dat", "3"}});
    f.open();
    const Json done = f.download(f.start_args({"IMG_1.jpg", "VID_2.mp4", "notes.dat"}, true));
    ASSERT_TRUE(done.contains("result")) << done.dump();
    const Json& r = done["result"];
    EXPECT_EQ(r["destination"], f.dest().string());
    EXPECT_EQ(r["imported"], 3);
    EXPECT_EQ(r["deleted"], 2);
    EXPECT_EQ(r["keptOnDevice"], 1);  // the file of category other stays
    EXPECT_EQ(r["failed"], 0);
    EXPECT_EQ(r["savedFiles"], Json({"IMG_1.jpg", "VID_2.mp4", "notes.dat"}));
    EXPECT_EQ(r["errors"], Json::array());
    EXPECT_EQ(read_text(f.dest() / "IMG_1.jpg"), "1111");
    EXPECT_FALSE(std::filesystem::exists(f.phone() / "DCIM/Camera/IMG_1.jpg"));
    EXPECT_TRUE(std::filesystem::exists(f.phone() / "Download/notes.dat"));

    // The key order of the result is the page's.
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "destination", "imported", "deleted", "keptOnDevice", "deleteFailed",
                        "failed", "skipped", "cancelled", "disconnected", "stoppedAnswering",
                        "conflictIds", "errors", "savedFiles", "alreadyConverted", "converted",
                        "conversionErrors", "keptReasons", "conversionCancelled", "notConverted"}));
    // notes.dat (of the kind "other") stayed on the phone, and the result says why.
    EXPECT_EQ(r["keptReasons"], Json({{"notDeletable", 1},
                                      {"sizeUnknown", 0},
                                      {"deviceCannotDelete", 0},
                                      {"cancelled", 0}}));

    // History in memory and on disk, a new catalogue read that knows the files.
    const std::string history = read_text(f.root() / "config" / "history.json");
    EXPECT_NE(history.find("IMG_1.jpg|4"), std::string::npos);
    EXPECT_NE(history.find("notes.dat|1"), std::string::npos);
    ASSERT_FALSE(f.wait_catalog(2).is_null());
    const Json reread = f.invoke("qvx_catalog_items").value;
    for (const Json& item : reread["items"])
        EXPECT_EQ(item["known"], true) << item["name"];

    // The destination is remembered and announced; the log has the start and end lines.
    EXPECT_EQ(f.invoke("qvx_settings_get").value["lastDownloadDestination"], f.dest().string());
    EXPECT_FALSE(f.host().events("qvx://settings-changed").empty());
    const std::string log = f.activity();
    EXPECT_NE(log.find("[INFO] início: baixar do aparelho · origem: Android de teste ("),
              std::string::npos);
    EXPECT_NE(log.find("arquivos: 3 · excluir do aparelho: sim · converter HEIC para JPG: não"),
              std::string::npos);
    EXPECT_NE(log.find("[INFO] fim: baixar do aparelho · 3 baixado(s), 2 com exclusão pedida e "
                       "confirmada pelo aparelho, 0 com erro, 0 pulado(s)"),
              std::string::npos);

    // Progress: the first event has no bytes in all; the last one completes the job.
    const auto progress = f.host().events("qvx://download-progress");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().value["bytesTotal"], 0);
    EXPECT_EQ(progress.back().value["filesDone"], 3);
    EXPECT_EQ(progress.back().value["bytesDone"], 7);
    EXPECT_EQ(progress.back().value["bytesTotal"], 7);
    EXPECT_EQ(done["jobId"], progress.back().value["jobId"]);
}

TEST(DownloadFlow, CheckListsClashesAndSpace) {
    DownloadFixture f(
        PhoneFiles{{"DCIM/IMG_1.jpg", "1111"}, {"DCIM/IMG_2.jpg", "22"}, {"DCIM/sub", ""}});
    f.open();
    std::filesystem::create_directories(f.dest() / "IMG_2.jpg");  // a folder clashes too
    std::ofstream(f.dest() / "img_1.jpg") << "other case";        // this file system tells apart
    std::ofstream(f.dest() / "IMG_1.jpg") << "old";
    const std::string a = f.id("IMG_1.jpg");
    const std::string b = f.id("IMG_2.jpg");
    Json check =
        f.invoke("qvx_download_check", {{"ids", {a, b, a}}, {"destination", f.dest().string()}})
            .value;
    EXPECT_EQ(check["destination"], f.dest().string());
    EXPECT_EQ(check["exists"], true);
    EXPECT_EQ(check["selectedCount"], 3);
    EXPECT_EQ(check["selectedBytes"], 10);  // a repeated id counts again
    EXPECT_EQ(check["unknownSizeCount"], 0);
    EXPECT_TRUE(check["freeBytes"].is_number());
    EXPECT_EQ(check["fits"], true);
    ASSERT_EQ(check["duplicates"].size(), 3u);  // listed once per request
    EXPECT_EQ(check["duplicates"][1]["id"], b);
    EXPECT_TRUE(check["duplicates"][1]["existingSize"].is_number());
    EXPECT_EQ(check["duplicates"][2]["id"], a);
    const Json& d = check["duplicates"][0];
    EXPECT_EQ(d["id"], a);
    EXPECT_EQ(d["name"], "IMG_1.jpg");
    EXPECT_EQ(d["existingPath"], (f.dest() / "IMG_1.jpg").string());
    EXPECT_EQ(d["existingSize"], 3);
    EXPECT_TRUE(d["existingModified"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(d["incomingSize"], 4);
    EXPECT_TRUE(d["incomingModified"].is_string());

    const Json missing = f.invoke("qvx_download_check", {{"ids", {"nope", a, "nope", "gone"}},
                                                         {"destination", f.dest().string()}})
                             .value;
    EXPECT_EQ(missing["code"], "notFound");
    EXPECT_EQ(missing["message"], "Not found: nope, gone");

    const Json absent =
        f.invoke("qvx_download_check",
                 {{"ids", {a}}, {"destination", (f.dest() / "new/deeper").string()}})
            .value;
    EXPECT_EQ(absent["exists"], false);
    EXPECT_EQ(absent["duplicates"], Json::array());
    EXPECT_TRUE(absent["freeBytes"].is_number());  // measured on the nearest existing folder
    EXPECT_FALSE(std::filesystem::exists(f.dest() / "new"));

    const host::Answer bad = f.invoke("qvx_download_check", {{"ids", {a}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.value.is_string());
}

// What an interrupted download left: a file that landed but was not remembered is no clash
// (it is remembered now), our own leftover counts as free space, and a file the destination
// cannot hold is a warning before the start.
TEST(DownloadFlow, CheckRecognisesLandedFilesCountsLeftoversAndWarns) {
    DownloadFixture f(PhoneFiles{{"DCIM/IMG_1.jpg", "1111"}, {"DCIM/IMG_2.jpg", "22"}});
    f.date_phone_files();
    f.open();
    std::filesystem::create_directories(f.dest());
    std::ofstream(f.dest() / "IMG_1.jpg") << "1111";  // landed, same size and date
    ASSERT_TRUE(fs::set_times(f.dest() / "IMG_1.jpg", 0, 1'577'836'801'000'000'000));
    std::ofstream(f.dest() / "IMG_2.jpg") << "22";  // same size, another date: a real clash
    std::ofstream(f.dest() / ".IMG_3.jpg.quonderavelix-0a1b2c3d.part") << std::string(5000, 'x');
    const std::string a = f.id("IMG_1.jpg");
    const std::string b = f.id("IMG_2.jpg");
    const Json check =
        f.invoke("qvx_download_check", {{"ids", {a, b}}, {"destination", f.dest().string()}}).value;
    EXPECT_EQ(check["alreadyDownloaded"], Json({a}));
    ASSERT_EQ(check["duplicates"].size(), 1u);
    EXPECT_EQ(check["duplicates"][0]["id"], b);
    EXPECT_EQ(check["warnings"], Json::array());
    // The leftover is what the check adds to the disk's free space (the disk is shared with
    // other tests, so its own figure moves; the card tests compare on a volume of their own).
    EXPECT_TRUE(check["freeBytes"].is_number());
    EXPECT_EQ(shell::leftover_bytes({f.dest()}), 5000u);
    // Remembered: listed as known, and a start leaves it where it is.
    EXPECT_TRUE(f.state().history.with([&](HistoryStore& h) {
        for (const auto& [key, device] : h.devices)
            if (device.files.contains("IMG_1.jpg|4"))
                return true;
        return false;
    }));
    Json args = f.start_args({"IMG_1.jpg"});
    const Json done = f.download(args);
    EXPECT_EQ(done["result"]["imported"], 0);
    EXPECT_EQ(done["result"]["skipped"], 1);
    EXPECT_FALSE(std::filesystem::exists(f.dest() / "IMG_1_dup1.jpg"));

    // A folder whose path leaves no room for the file's name under the system's limit.
    std::string deep = f.dest().string();
    while (deep.size() < 4000)
        deep += "/" + std::string(200, 'd');
    const Json warned = f.invoke("qvx_download_check", {{"ids", {b}}, {"destination", deep}}).value;
    ASSERT_EQ(warned["warnings"].size(), 1u) << warned.dump();
    EXPECT_EQ(warned["warnings"][0]["problem"], "pathTooLong");
    EXPECT_EQ(warned["warnings"][0]["message"], "path too long for the system (over 4095 bytes)");
}

TEST(DownloadFlow, AnswersToClashesKeepReplaceOrRename) {
    DownloadFixture f(
        {{"A/x.jpg", "new-x"}, {"A/y.jpg", "new-y"}, {"A/z.jpg", "new-z"}, {"B/z.jpg", "other-z"}});
    f.open();
    std::filesystem::create_directories(f.dest());
    for (const char* name : {"x.jpg", "y.jpg", "z.jpg"})
        std::ofstream(f.dest() / name) << "old";
    Json ids = Json::array();
    const Json listing = f.invoke("qvx_catalog_items").value;
    for (const Json& item : listing["items"])
        ids.push_back(item["id"]);
    Json args = f.start_args({});
    args["ids"] = ids;
    args["resolutions"] = {{"A/x.jpg", "keepExisting"},
                           {"A/y.jpg", {{"keepIncoming", nullptr}}},
                           {"A/z.jpg", "keepBoth"},
                           {"not/selected", "keepIncoming"}};
    const Json r = f.download(args)["result"];
    EXPECT_EQ(r["skipped"], 1);
    EXPECT_EQ(r["imported"], 3);
    EXPECT_EQ(r["savedFiles"], Json({"y.jpg", "z_dup2.jpg", "z_dup3.jpg"}));
    EXPECT_EQ(read_text(f.dest() / "x.jpg"), "old");
    EXPECT_EQ(read_text(f.dest() / "y.jpg"), "new-y");
    EXPECT_EQ(read_text(f.dest() / "z.jpg"), "old");
    EXPECT_EQ(read_text(f.dest() / "z_dup2.jpg"), "new-z");
    EXPECT_EQ(read_text(f.dest() / "z_dup3.jpg"), "other-z");
    EXPECT_FALSE(std::filesystem::exists(f.dest() / "_qvx_replace_y.jpg"));
    EXPECT_NE(f.activity().find("arquivos: 3 ·"), std::string::npos);
}

TEST(DownloadFlow, StartRefusals) {
    DownloadFixture f(PhoneFiles{{"DCIM/IMG_1.jpg", "1"}});
    // No device yet: the destination is created all the same.
    Json refused = f.invoke("qvx_download_start", f.start_args({})).value;
    Json args = f.start_args({});
    args["ids"] = {"x"};
    refused = f.invoke("qvx_download_start", args).value;
    EXPECT_EQ(refused["code"], "noSession");
    EXPECT_TRUE(std::filesystem::is_directory(f.dest()));

    f.open();
    args["ids"] = Json::array();
    EXPECT_EQ(f.invoke("qvx_download_start", args).value["message"], "Invalid argument: ids");
    args["ids"] = {"x", f.id("IMG_1.jpg"), "y"};
    EXPECT_EQ(f.invoke("qvx_download_start", args).value["message"], "Not found: x, y");

    f.state().catalog.with(
        [](shell::CatalogState& c) { c.status = shell::CatalogStatus::reading; });
    args["ids"] = {f.id("IMG_1.jpg")};
    EXPECT_EQ(f.invoke("qvx_download_start", args).value["code"], "busy");
    f.state().catalog.with(
        [](shell::CatalogState& c) { c.status = shell::CatalogStatus::complete; });

    // An undo cut short in the destination still has names to give back, which the download's
    // files would take: busy, saying what to do, and nothing lands.
    std::ofstream(f.dest() / ".qvx-undo") << "an undo cut short";
    const Json unfinished = f.invoke("qvx_download_start", args).value;
    EXPECT_EQ(unfinished["code"], "busy") << unfinished.dump();
    EXPECT_EQ(unfinished["message"], shell::unfinished_undo_error().message);
    EXPECT_FALSE(std::filesystem::exists(f.dest() / "IMG_1.jpg"));
    std::filesystem::remove(f.dest() / ".qvx-undo");

    auto other = shell::claim_job(f.state().jobs, shell::kScanJob);
    ASSERT_TRUE(other);
    EXPECT_EQ(f.invoke("qvx_download_start", args).value["message"],
              "Another operation is in progress. Wait for it to finish or cancel it.");
    shell::finish_job(f.state().jobs, other->id);

    // A destination that is a file, or lies below one, is told in the user's words, by the
    // check before the download and by the start.
    std::ofstream(f.root() / "plain") << "x";
    for (const char* where : {"plain", "plain/photos"}) {
        SCOPED_TRACE(where);
        Json file_dest = args;
        file_dest["destination"] = (f.root() / where).string();
        const Json start = f.invoke("qvx_download_start", file_dest).value;
        EXPECT_EQ(start["code"], "io");
        EXPECT_EQ(start["message"],
                  "The destination is not a folder: a file is in the way. Choose another folder.");
        const Json check = f.invoke("qvx_download_check", file_dest).value;
        EXPECT_EQ(check["destinationProblem"]["code"], "notAFolder") << check.dump();
    }
    EXPECT_EQ(f.invoke("qvx_download_check", args).value["destinationProblem"], nullptr);

    Json bad = args;
    bad.erase("deleteHeicOriginal");
    const host::Answer missing = f.invoke("qvx_download_start", bad);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "invalid args `deleteHeicOriginal` for command `qvx_download_start`: "
              "command qvx_download_start missing required key deleteHeicOriginal");
    bad = args;
    bad["resolutions"] = {{"x", "keepAll"}};
    EXPECT_FALSE(f.invoke("qvx_download_start", bad).ok);
    // A relative destination would land files wherever the process runs.
    for (const char* command : {"qvx_download_start", "qvx_download_check"}) {
        bad = args;
        bad["destination"] = "relative/photos";
        const host::Answer relative = f.invoke(command, bad);
        EXPECT_FALSE(relative.ok) << command;
        EXPECT_EQ(relative.value, std::string("invalid args `destination` for command `") +
                                      command + "`: expected an absolute path");
    }
    EXPECT_FALSE(std::filesystem::exists("relative"));
    // No refusal left a trace in the log.
    EXPECT_EQ(f.activity().find("início: baixar"), std::string::npos);
}

TEST(DownloadFlow, CancelStopsAtTheNextChunkAndKeepsWhatArrived) {
    device::MockConfig config;
    config.delay = std::chrono::milliseconds(1);
    config.chunk_size = 2;
    DownloadFixture f(PhoneFiles{{"D/a.jpg", "aaaa"}, {"D/b.jpg", "bbbb"}, {"D/c.jpg", "cccc"}},
                      config);
    f.open();
    int chunks = 0;
    f.on_chunk_delay = [&] {
        if (++chunks == 4)  // the second chunk of b.jpg
            (void)f.invoke("qvx_job_cancel");
    };
    const Json r = f.download(f.start_args({"a.jpg", "b.jpg", "c.jpg"}, true))["result"];
    EXPECT_EQ(r["imported"], 1);
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r["failed"], 0);
    EXPECT_EQ(r["savedFiles"], Json({"a.jpg"}));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(f.dest()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"a.jpg"}));
    EXPECT_NE(f.activity().find("0 com erro, 0 pulado(s), cancelado"), std::string::npos);
    // Files arrived and the device is still there: the catalogue is read again.
    EXPECT_FALSE(f.wait_catalog(2).is_null());
}

// The device watcher may see the device leave, and forget it as the flow's current one, before
// the job asks whether it is still plugged in: the unplug is told the same either way.
TEST(DownloadFlow, UnpluggedMidFileStopsTheRest) {
    for (const bool watcher_first : {false, true}) {
        SCOPED_TRACE(watcher_first ? "the watcher saw it leave first" : "the job asks first");
        device::MockConfig config;
        config.chunk_size = 2;
        config.faults.disconnect_after = 6;  // during the second file
        DownloadFixture f(
            {{"D/a.jpg", "aaaa"}, {"D/b.jpg", "bbbb"}, {"D/c.jpg", "cccc"}, {"D/d.jpg", "dddd"}},
            config);
        f.open();
        JobServices services = default_job_services(f.app());
        if (watcher_first)
            services.device_presence = [&f, ask = services.device_presence](const std::string& id) {
                f.state().device.with([](shell::DeviceState& d) { d.current.reset(); });
                return ask(id);
            };
        DownloadRequest request;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
            request.ids.push_back(f.id(name));
        request.destination = f.dest().string();
        ASSERT_TRUE(start_download(f.app(), std::move(request), std::move(services)));
        const Json r = f.wait_done()["result"];
        EXPECT_EQ(r["imported"], 1);
        EXPECT_EQ(r["failed"], 3);
        EXPECT_EQ(r["disconnected"], true);
        EXPECT_EQ(r["stoppedAnswering"], false);
        ASSERT_EQ(r["errors"].size(), 1u);
        EXPECT_EQ(r["errors"][0]["name"], "b.jpg");
        EXPECT_EQ(r["errors"][0]["message"], "The device was disconnected.");
        const std::string log = f.activity();
        EXPECT_NE(log.find("[ERRO] download falhou: b.jpg: The device was disconnected."),
                  std::string::npos);
        EXPECT_NE(log.find(", aparelho desconectado"), std::string::npos);
        // No new catalogue read for a device that is gone.
        const auto reads = f.host().events("qvx://catalog-done");
        EXPECT_EQ(reads.size(), 1u);
    }
}

// Some unplugs reach the application as an unexpected failure of each file that follows, not as
// a lost connection. Once the device has left the list, the arrival tells one disconnection
// with the files not copied counted; while it is still listed, each file keeps its own error.
TEST(DownloadFlow, AnUnplugWordedAsUnexpectedFailuresIsOneDisconnection) {
    for (const bool unplugged : {true, false}) {
        SCOPED_TRACE(unplugged ? "unplugged" : "still plugged in");
        DownloadFixture f(PhoneFiles{
            {"D/a.jpg", "aaaa"}, {"D/b.jpg", "bbbb"}, {"D/c.jpg", "cccc"}, {"D/d.jpg", "dddd"}});
        f.open();
        auto fake = std::make_unique<testing_support::FakeSession>();
        fake->files[f.id("a.jpg")] = {.data = "aaaa"};
        for (const char* name : {"b.jpg", "c.jpg", "d.jpg"})
            fake->files[f.id(name)] = {
                .data = "xxxx",
                .fail_after = device::DeviceError::other(0x80004005, "libgphoto2: (-1)"),
                .fail_at = 0};
        {
            std::lock_guard slot(f.state().session.mutex);
            f.state().session.session = std::move(fake);
        }
        f.provider().state()->charge_only = unplugged;  // no longer listed as a phone
        const Json r = f.download(f.start_args({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}))["result"];
        EXPECT_EQ(r["imported"], 1);
        EXPECT_EQ(r["failed"], 3);
        EXPECT_EQ(r["disconnected"], unplugged);
        EXPECT_EQ(r["stoppedAnswering"], false);
        if (unplugged) {
            EXPECT_EQ(r["errors"], Json::parse(R"([{"name":"b.jpg",)"
                                               R"("message":"The device was disconnected."}])"));
        } else {
            ASSERT_EQ(r["errors"].size(), 3u);
            for (const Json& e : r["errors"])
                EXPECT_EQ(e["message"],
                          "The device reported an unexpected error. Unplug the device, plug it "
                          "in again and try again.");
        }
    }
}

TEST(DownloadFlow, ASessionClosedBeforeTheJobStartsFailsEveryFile) {
    DownloadFixture f(PhoneFiles{{"D/a.jpg", "a"}, {"D/b.jpg", "b"}});
    f.open();
    const Json args = f.start_args({"a.jpg", "b.jpg"});
    std::string history_before;
    {
        std::lock_guard lock(f.state().session.mutex);  // the job waits here
        ASSERT_TRUE(f.invoke("qvx_download_start", args).ok);
        f.state().session.session.reset();
    }
    const Json r = f.wait_done()["result"];
    EXPECT_EQ(r["failed"], 2);
    EXPECT_EQ(r["disconnected"], true);
    EXPECT_EQ(r["errors"], Json::array({{{"name", ""}, {"message", "No device is open."}}}));
    EXPECT_FALSE(std::filesystem::exists(f.root() / "config" / "history.json"));
    EXPECT_EQ(f.host().events("qvx://catalog-done").size(), 1u);
}

// The page may start its next job the moment it hears that a download ended: by then the slot
// is free.
TEST(DownloadFlow, TheSlotIsFreeWhenThePageHearsTheDownloadEnded) {
    DownloadFixture f(PhoneFiles{{"D/a.jpg", "a"}});
    f.open();
    std::promise<bool> free_at_done;
    f.host().on_event([&](std::string_view event, const Json&) {
        if (event == "qvx://download-done")
            free_at_done.set_value(shell::ensure_no_job(f.state().jobs).has_value());
    });
    f.download(f.start_args({"a.jpg"}));
    EXPECT_TRUE(free_at_done.get_future().get());
    f.host().on_event(nullptr);
}

// The catalogue is brought up to date from what the download did (the files that arrived are
// known from now on, those deleted from the phone are off it), without listing the whole phone
// again, before the page hears of the end: what the page sends on that news finds the device
// free, not "busy". A file that appeared on the phone meanwhile is not in it: the phone was not
// read again.
TEST(DownloadFlow, TheCatalogueIsUpToDateBeforeThePageHearsTheDownloadEnded) {
    using Known = std::map<std::string, bool>;
    const struct {
        bool delete_after;
        Known known;
    } cases[] = {
        {false, Known{{"a.jpg", true}, {"b.jpg", false}, {"c.jpg", true}}},
        {true, Known{{"b.jpg", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delete_after);
        DownloadFixture f(PhoneFiles{{"D/a.jpg", "a"}, {"D/b.jpg", "b"}, {"D/c.jpg", "c"}});
        f.open();
        std::ofstream(f.phone() / "D" / "new.jpg") << "new";
        std::promise<std::string> at_done;
        f.host().on_event([&](std::string_view event, const Json&) {
            if (event == "qvx://download-done")
                at_done.set_value(f.state().catalog.with([](const shell::CatalogState& catalog) {
                    return fmt::format("{} {}", catalog.generation,
                                       catalog.status == shell::CatalogStatus::reading);
                }));
        });
        const Json done = f.download(f.start_args({"a.jpg", "c.jpg"}, c.delete_after));
        EXPECT_EQ(done["result"]["deleted"], c.delete_after ? 2 : 0) << done.dump();
        EXPECT_EQ(at_done.get_future().get(), "2 false");
        f.host().on_event(nullptr);
        Known known;
        const Json listed = f.invoke("qvx_catalog_items").value;
        for (const Json& item : listed["items"])
            known[item["name"]] = item["known"];
        EXPECT_EQ(known, c.known);
        const auto events = f.host().events();
        const auto at = [&](std::string_view name) {
            return std::find_if(events.begin(), events.end(),
                                [&](const auto& e) { return e.name == name; }) -
                   events.begin();
        };
        EXPECT_LT(at("qvx://catalog-done"), at("qvx://download-done"));
        EXPECT_TRUE(f.invoke("qvx_download_start", f.start_args({"b.jpg"})).ok);
        f.wait_done();
    }
}

TEST(DownloadFlow, NothingToDownloadStillEndsWithOneDoneEvent) {
    DownloadFixture f(PhoneFiles{{"D/a.jpg", "a"}}, {},
                      shell::Settings{.open_folder_when_done = true});
    f.open();
    Json args = f.start_args({"a.jpg", "a.jpg"});
    args["resolutions"] = {{f.id("a.jpg"), "keepExisting"}};
    const Json r = f.download(args)["result"];
    EXPECT_EQ(r["skipped"], 1);
    EXPECT_EQ(r["imported"], 0);
    const auto progress = f.host().events("qvx://download-progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].value["filesTotal"], 0);
    EXPECT_TRUE(std::filesystem::exists(f.root() / "config" / "history.json"));
    EXPECT_TRUE(f.host().opened().empty());  // nothing arrived, nothing to show
    EXPECT_NE(f.activity().find("arquivos: 0"), std::string::npos);
}

// HEIC conversion offered, and done by a copy of the bytes.
void converts_by_copying(JobServices& services) {
    services.heic_supported = [] { return true; };
    services.convert_heic =
        [](const std::filesystem::path& source,
           const std::filesystem::path& target) -> std::expected<void, std::string> {
        std::filesystem::copy_file(source, target);
        return {};
    };
}

TEST(DownloadFlow, OpensTheFolderAndConvertsHeicWhenAsked) {
    DownloadFixture f(
        PhoneFiles{{"D/IMG_1.HEIC", "heic"}, {"D/IMG_2.HEIC", "heic2"}, {"D/c.jpg", "c"}}, {},
        shell::Settings{.open_folder_when_done = true});
    f.open();
    std::filesystem::create_directories(f.dest());
    std::ofstream(f.dest() / "IMG_2.jpg") << "already";
    JobServices services = default_job_services(f.app());
    converts_by_copying(services);
    DownloadRequest request{{f.id("IMG_1.HEIC"), f.id("IMG_2.HEIC"), f.id("c.jpg")},
                            f.dest().string(),
                            false,
                            true,
                            false,
                            std::nullopt};
    ASSERT_TRUE(start_download(f.app(), request, services));
    const Json r = f.wait_done()["result"];
    EXPECT_EQ(r["converted"], 1);
    EXPECT_EQ(r["savedFiles"], Json({"IMG_1.jpg", "IMG_1.HEIC", "IMG_2.HEIC", "c.jpg"}));
    EXPECT_EQ(r["alreadyConverted"], Json({"IMG_1.HEIC"}));
    EXPECT_EQ(r["conversionErrors"],
              Json::array(
                  {{{"name", "IMG_2.HEIC"}, {"message", "a JPG with that name already exists"}}}));
    EXPECT_EQ(f.host().opened(),
              (std::vector<std::pair<std::string, std::string>>{{"open", f.dest().string()}}));
}

// The conversion step leaves a note while it runs: the program's end stopping it keeps the note
// for the next start, which tells the photos that stay HEIC; a Cancel, told on arrival, and a
// step that ran to its end leave none.
TEST(DownloadFlow, AConversionStoppedByTheProgramsEndIsNotedForTheNextStart) {
    for (const char* how : {"program ends", "cancel", "to the end"}) {
        SCOPED_TRACE(how);
        DownloadFixture f(PhoneFiles{{"D/IMG_1.HEIC", "h1"}, {"D/IMG_2.HEIC", "h2"}});
        f.open();
        JobServices services = default_job_services(f.app());
        services.heic_limits = {};  // one at a time: the second is not reached
        services.heic_supported = [] { return true; };
        const std::string_view mode = how;
        services.convert_heic =
            [&f, mode](
                const std::filesystem::path& source,
                const std::filesystem::path& target) -> std::expected<void, ConversionFailure> {
            // A JPEG that names its HEIC, as the converter's do.
            const std::vector<std::uint8_t> jpeg = with_source_note(
                {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01, 0xFF, 0xDA, 0x00, 0x02, 0xFF,
                 0xD9},
                SourceNote{source.filename().string(), std::filesystem::file_size(source)});
            std::ofstream(target, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()),
                       static_cast<std::streamsize>(jpeg.size()));
            if (mode == "program ends")
                f.app().state().stopping.store(true);
            if (mode != "to the end")
                shell::cancel_job(f.app().state().jobs, std::nullopt);
            return {};
        };
        DownloadRequest request{{f.id("IMG_1.HEIC"), f.id("IMG_2.HEIC")},
                                f.dest().string(),
                                false,
                                true,
                                false,
                                std::nullopt};
        ASSERT_TRUE(start_download(f.app(), request, services));
        const Json r = f.wait_done()["result"];
        EXPECT_EQ(r["converted"], mode == "to the end" ? 2 : 1);
        EXPECT_EQ(r["conversionCancelled"], mode != "to the end");
        const auto note = conversion_note_path(f.root() / "logs");
        const auto cut = take_cut_conversion(note);
        ASSERT_EQ(cut.has_value(), mode == "program ends");
        if (cut) {
            EXPECT_EQ(cut->destination, f.dest().string());
            EXPECT_EQ(cut->stay_heic, 1u);
        }
    }
}

// The destination swapped for a link to another folder once the files arrived: the conversion
// still works in the folder the files were downloaded into, and nothing is written or deleted
// through the link.
TEST(DownloadFlow, HeicIsConvertedInTheFolderDownloadedIntoWhenItsPathBecameALink) {
    DownloadFixture f(PhoneFiles{{"D/IMG_1.HEIC", "heic"}});
    f.open();
    const std::filesystem::path moved = f.root() / "moved";
    const std::filesystem::path outside = f.root() / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "IMG_1.HEIC") << "someone else's";
    JobServices services = default_job_services(f.app());
    converts_by_copying(services);
    // Called once the files have their names, before any conversion.
    services.refresh_catalog = [&](const std::set<std::string>&, bool) {
        std::filesystem::rename(f.dest(), moved);
        std::filesystem::create_directory_symlink(outside, f.dest());
    };
    DownloadRequest request{{f.id("IMG_1.HEIC")}, f.dest().string(), false, true, true,
                            std::nullopt};
    ASSERT_TRUE(start_download(f.app(), request, services));
    const Json r = f.wait_done()["result"];
    EXPECT_EQ(r["converted"], 1) << r.dump();
    EXPECT_EQ(r["savedFiles"], Json({"IMG_1.jpg"}));
    EXPECT_EQ(qvx::testing_support::read_file(moved / "IMG_1.jpg"), "heic");
    EXPECT_FALSE(std::filesystem::exists(moved / "IMG_1.HEIC"));
    EXPECT_FALSE(std::filesystem::exists(outside / "IMG_1.jpg"));
    EXPECT_EQ(qvx::testing_support::read_file(outside / "IMG_1.HEIC"), "someone else's");
}

}  // namespace
}  // namespace qvx::download
