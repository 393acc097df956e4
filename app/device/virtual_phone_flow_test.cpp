// The device flow, its catalogue and the download over the virtual phone behind libgphoto2's
// own PTP driver: what the user reads when the phone answers oddly, what closing and
// cancelling do while the driver is busy, and what the flow shows when the phone stops
// answering mid-file.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "app/device/device_watcher.hpp"
#include "app/device/flow_controller.hpp"
#include "app/device/testing/flow_fixture.hpp"
#include "app/device/testing/phone_app.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::shell {
namespace {

using testing_support::FlowFixture;
using testing_support::ManualFlowClock;
using Json = host::Json;
using testing_support::PhoneApp;
using testing_support::photo_names;
using testing_support::photos;
using vphone::VirtualPhone;

class VirtualPhoneFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!vphone::iolibs())
            GTEST_SKIP() << vphone::kNotBuilt;
    }
};

const std::string kPhoto = "file=1|/DCIM/Camera/IMG_0001.JPG|70000||\n";

// What a library or another platform says is written for programmers; none of it may reach
// the user.
void expect_no_library_words(const std::string& shown) {
    for (const char* raw : {"libgphoto2", "Unspecified error", "(-1)", "0x8000", "IStream"})
        EXPECT_EQ(shown.find(raw), std::string::npos) << raw << " in: " << shown;
}

// A phone that answers a request with something other than its own answer (a general error,
// a vendor's code, both of which libgphoto2 turns into its catch-all failure): the user reads
// the words of the device error table, in the interface language, wherever the failure
// shows; the library's own text stays in the activity log.
TEST_F(VirtualPhoneFlow, UnusualAnswersReachTheUserInTheTablesWords) {
    enum class Where { open, catalogue, thumbnail, download, deletion };
    struct Case {
        const char* answer;
        Where where;
        const char* english;  // empty: no failure shows (no thumbnail)
        const char* portuguese;
    };
    const char* unexpected_en =
        "The device reported an unexpected error. Unplug the device, plug it in again and try "
        "again.";
    const char* unexpected_pt =
        "O aparelho informou um erro inesperado. Desconecte e conecte o aparelho e tente de novo.";
    const Case cases[] = {
        {"OpenSession|0x2002", Where::open, unexpected_en, unexpected_pt},
        {"GetStorageInfo|0x2002", Where::catalogue, unexpected_en, unexpected_pt},
        {"GetThumb|0x2002", Where::thumbnail, "", ""},
        {"GetObject|0x2002", Where::download, unexpected_en, unexpected_pt},
        {"GetObject|0xA001", Where::download, unexpected_en, unexpected_pt},
        {"DeleteObject|0x2002", Where::deletion,
         "downloaded, but not deleted: the file is still on the device.",
         "baixado, mas não apagado: o arquivo continua no aparelho."},
    };
    for (const Case& c : cases) {
        for (const bool english : {true, false}) {
            SCOPED_TRACE(std::string(c.answer) + (english ? " en" : " pt"));
            PhoneApp app("kind=android\n" + kPhoto + "answer=" + c.answer, english);
            const std::string want = english ? c.english : c.portuguese;
            const Json opened = app.open();
            if (c.where == Where::open) {
                ASSERT_EQ(opened["phase"], "error") << opened.dump();
                EXPECT_EQ(opened["error"]["message"], want);
                expect_no_library_words(opened["error"]["message"]);
                EXPECT_NE(app.f().activity_log().find("libgphoto2"), std::string::npos);
                continue;
            }
            ASSERT_EQ(opened["phase"], "ready") << opened.dump();
            const Json read = app.f().wait_catalog_done(1);
            if (c.where == Where::catalogue) {
                EXPECT_EQ(read["status"], "interrupted");
                EXPECT_EQ(read["error"]["message"], want) << read.dump();
                expect_no_library_words(read["error"].dump());
                continue;
            }
            ASSERT_EQ(read["status"], "complete") << read.dump();
            if (c.where == Where::thumbnail) {
                const auto thumb =
                    app.f().invoke("qvx_device_thumbnail", {{"id", app.id("IMG_0001.JPG")}});
                EXPECT_TRUE(thumb.ok) << thumb.value.dump();
                EXPECT_EQ(thumb.value, nullptr);
                continue;
            }
            const Json done = app.download({"IMG_0001.JPG"}, c.where == Where::deletion);
            const Json& errors = done["result"]["errors"];
            ASSERT_EQ(errors.size(), 1u) << done.dump();
            EXPECT_EQ(errors[0]["message"], want);
            expect_no_library_words(errors[0]["message"]);
            if (c.where == Where::download)
                EXPECT_NE(app.f().activity_log().find("libgphoto2"), std::string::npos);
            else
                EXPECT_EQ(done["result"]["deleteFailed"], 1);
        }
    }
}

// A locked Android phone and an iPhone that has not trusted this computer yet both open, then
// refuse to list their files: the flow shows the locked screen with the words for that phone
// (not an empty list), keeps trying while it stays locked, and picks the phone up by itself
// once it is unlocked or trusted.
TEST_F(VirtualPhoneFlow, ALockedOrUntrustedPhoneIsShownLockedUntilItIsUnlocked) {
    struct Case {
        const char* lines;
        const char* unlock;
        bool english;
        const char* message;
    };
    const Case cases[] = {
        {"kind=android\nlocked=1\n", "locked=0", true,
         "Could not read the device. Unlock the device and allow file access in the USB "
         "notification."},
        {"kind=android\nlocked=1\n", "locked=0", false,
         "Não foi possível ler o aparelho. Desbloqueie o aparelho e autorize o acesso aos "
         "arquivos na notificação de USB."},
        {"kind=iphone\ntrusted=0\n", "trusted=1", true,
         "The iPhone is locked or has not authorized this computer yet. Unlock the screen and "
         "tap Trust."},
        {"kind=iphone\ntrusted=0\n", "trusted=1", false,
         "O iPhone está bloqueado ou ainda não autorizou este computador. Desbloqueie a tela e "
         "toque em Confiar."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lines) + (c.english ? "en" : "pt"));
        const std::string folder =
            std::string(c.lines).starts_with("kind=iphone") ? "/DCIM/100APPLE" : "/DCIM/Camera";
        PhoneApp app(std::string(c.lines) + "file=1|" + folder + "/IMG_0001.JPG|70000||\n",
                     c.english);
        ManualFlowClock& clock = app.f().clock();
        const auto searched = clock.now();
        app.open();
        const Json locked = app.f().wait_phase("locked");
        ASSERT_FALSE(locked.is_null());
        EXPECT_LT(*whole_seconds_between(searched, clock.now()), 20);
        EXPECT_EQ(locked["error"]["code"], "deviceLocked");
        EXPECT_EQ(locked["error"]["message"], c.message);
        EXPECT_EQ(app.f().phase(), "locked");

        // Still locked at the next try: it stays on the locked screen.
        ASSERT_TRUE(clock.wait_for_sleepers(kReprobeInterval));
        clock.advance(kReprobeInterval);
        ASSERT_TRUE(clock.wait_for_sleepers(kReprobeInterval));
        EXPECT_EQ(app.f().phase(), "locked");

        app.phone().set(c.unlock);
        clock.advance(kReprobeInterval);
        const Json read = app.f().wait_catalog_done(2);
        EXPECT_EQ(read["status"], "complete") << read.dump();
        EXPECT_EQ(read["view"]["total"], 1) << read.dump();
        EXPECT_EQ(app.f().phase(), "ready");
    }
}

// Leaving the device while its catalogue is being read from a phone that stopped answering
// mid-folder: the close answers at once, the read ends as cancelled without waiting for the
// phone (nor for the reply limit), and the session is closed without waiting for the phone
// beyond the grace.
TEST_F(VirtualPhoneFlow, ClosingDuringAListingOfAPhoneThatStoppedAnswering) {
    // The phone stops by itself 50 objects into the folder of 400: the listing is mid-folder
    // however fast the machine lists.
    PhoneApp app("kind=android\nstall_after_objects=50\nmany=1|/DCIM/Camera|400|1000|");
    ASSERT_EQ(app.open()["phase"], "ready");
    app.phone().wait_for_line("stalling=1");
    EXPECT_TRUE(app.f().invoke("qvx_device_close").ok);
    EXPECT_EQ(app.f().phase(), "idle");
    const Json read = app.f().wait_catalog_done(1);
    EXPECT_EQ(read["status"], "cancelled") << read.dump();
    // It ended while the driver still waited on the phone, not once the USB time-out let go.
    EXPECT_FALSE(app.phone().has_line("stall_timed_out=1"));
    ASSERT_TRUE(app.f().app().device_runtime().wait_until_done("close"));
    std::lock_guard slot(app.f().state().session.mutex);
    EXPECT_FALSE(app.f().state().session.session);
}

// Leaving the device while the page waits for a thumbnail from a phone that stopped answering:
// the thumbnail is cancelled at once (not remembered as missing), and the session closes.
TEST_F(VirtualPhoneFlow, ClosingCancelsAThumbnailOfAPhoneThatStoppedAnswering) {
    PhoneApp app("kind=android\n" + kPhoto);
    ASSERT_EQ(app.open()["phase"], "ready");
    ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
    const std::string id = app.id("IMG_0001.JPG");
    app.phone().set("stall=1");
    host::Answer thumb;
    std::thread page([&] { thumb = app.f().invoke("qvx_device_thumbnail", {{"id", id}}); });
    app.phone().wait_for_line("stalling=1");
    EXPECT_TRUE(app.f().invoke("qvx_device_close").ok);
    page.join();
    EXPECT_FALSE(thumb.ok);
    EXPECT_EQ(thumb.value["code"], "cancelled") << thumb.value.dump();
    EXPECT_FALSE(app.phone().has_line("stall_timed_out=1"));
    ASSERT_TRUE(app.f().app().device_runtime().wait_until_done("close"));
    std::lock_guard slot(app.f().state().session.mutex);
    EXPECT_FALSE(app.f().state().session.session);
}

// A download from a phone that stopped answering mid-file: the user's cancel ends it without
// waiting for the reply limit, and closing the device afterwards leaves nothing open.
TEST_F(VirtualPhoneFlow, CancellingADownloadFromAPhoneThatStoppedAnswering) {
    PhoneApp app("kind=android\nfile=1|/DCIM/Camera/VID_0001.MP4|10000000||\n");
    ASSERT_EQ(app.open()["phase"], "ready");
    ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
    app.phone().set("stall_after=1500000");
    app.download({"VID_0001.MP4"}, true, false);
    app.phone().wait_for_line("stalling=1");
    EXPECT_TRUE(app.f().invoke("qvx_job_cancel").ok);
    const Json done = app.f().wait_event("qvx://download-done", [](const Json&) { return true; });
    EXPECT_EQ(done["result"]["cancelled"], true) << done.dump();
    EXPECT_EQ(done["result"]["imported"], 0);
    EXPECT_FALSE(app.phone().has_line("stall_timed_out=1"));
    EXPECT_FALSE(app.phone().deleted(1, "/DCIM/Camera/VID_0001.MP4"));
    EXPECT_TRUE(app.f().invoke("qvx_device_close").ok);
    ASSERT_TRUE(app.f().app().device_runtime().wait_until_done("close"));
    std::lock_guard slot(app.f().state().session.mutex);
    EXPECT_FALSE(app.f().state().session.session);
}

// A file cut on the phone while it is read fails with the table's words, and the download goes
// on with the next file: the phone is still there, however libgphoto2 words the failure.
TEST_F(VirtualPhoneFlow, AFileCutWhileReadFailsAloneAndTheDownloadGoesOn) {
    PhoneApp app("kind=android\nfile=1|/DCIM/Camera/VID_0001.MP4|3000000||\n" + kPhoto +
                 "truncate=/DCIM/Camera/VID_0001.MP4|1000000");
    ASSERT_EQ(app.open()["phase"], "ready");
    ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
    const Json done = app.download({"VID_0001.MP4", "IMG_0001.JPG"}, true);
    const Json& r = done["result"];
    EXPECT_EQ(r["disconnected"], false) << done.dump();
    EXPECT_EQ(r["failed"], 1);
    EXPECT_EQ(r["savedFiles"], Json({"IMG_0001.JPG"}));
    ASSERT_EQ(r["errors"].size(), 1u);
    EXPECT_EQ(r["errors"][0]["name"], "VID_0001.MP4");
    EXPECT_EQ(r["errors"][0]["message"],
              "The device reported an unexpected error. Unplug the device, plug it in again and "
              "try again.");
    EXPECT_FALSE(std::filesystem::exists(app.f().root() / "dest" / "VID_0001.MP4"));
    EXPECT_FALSE(app.phone().deleted(1, "/DCIM/Camera/VID_0001.MP4"));
    EXPECT_EQ(app.f().phase(), "ready");
}

// A phone that stops answering mid-file for longer than the reply limit and the grace: that
// file ends with the time-out, and the flow leaves "ready" with the time-out's message instead
// of showing a session whose every request would fail at once.
TEST_F(VirtualPhoneFlow, APhoneThatStopsMidFileEndsTheSessionVisibly) {
    PhoneApp app("kind=android\nfile=1|/DCIM/Camera/VID_0001.MP4|10000000||\n", true,
                 testing_support::DeviceLimits::test_clock);
    ASSERT_EQ(app.open()["phase"], "ready");
    ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
    app.phone().set("stall_after=1500000");
    const Json started = app.download({"VID_0001.MP4"}, false, false);
    app.let_the_phone_run_out_of_time(1, true);
    const Json done = app.wait_download_done(started["jobId"]);
    ASSERT_EQ(done["result"]["errors"].size(), 1u) << done.dump();
    EXPECT_EQ(done["result"]["errors"][0]["message"], "The device did not respond in time.");
    const Json ended = app.f().wait_phase("error");
    ASSERT_FALSE(ended.is_null());
    EXPECT_EQ(ended["error"]["code"], "deviceError");
    EXPECT_EQ(ended["error"]["message"], "The device did not respond in time.");
    EXPECT_EQ(app.f().phase(), "error");
    EXPECT_NE(app.f().activity_log().find("o aparelho parou de responder"), std::string::npos);
}

// A phone that refuses every deletion, whether or not it can read part of a file (without
// partial reads the driver is asked for the file's information): no deletion is counted, each
// file says that it is still on the phone, and the catalogue read afterwards lists them all.
TEST_F(VirtualPhoneFlow, RefusedDeletionsAreNotCountedAndTheFilesStayListed) {
    for (const char* partial : {"partial=0", "partial=1"}) {
        SCOPED_TRACE(partial);
        PhoneApp app(std::string("kind=android\nrefuse_delete=1\n") + partial + "\n" +
                     photos(3, 70000));
        ASSERT_EQ(app.open()["phase"], "ready");
        ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
        const Json done = app.download(photo_names(3), true);
        const Json& r = done["result"];
        EXPECT_EQ(r["imported"], 3) << done.dump();
        EXPECT_EQ(r["deleted"], 0);
        EXPECT_EQ(r["deleteFailed"], 3);
        ASSERT_EQ(r["errors"].size(), 3u);
        for (const Json& e : r["errors"])
            EXPECT_EQ(e["message"],
                      "downloaded, but not deleted: the file is still on the device.");
        for (const std::string& name : photo_names(3))
            EXPECT_FALSE(app.phone().deleted(1, "/DCIM/Camera/" + name)) << name;
        const Json read = app.f().wait_catalog_done(2);
        EXPECT_EQ(read["status"], "complete");
        EXPECT_EQ(read["view"]["total"], 3) << read.dump();
    }
}

// A phone that stops answering mid-download while it stays plugged in (libgphoto2 ends the
// transfer as a lost connection once the port gives up): the user reads that it stopped
// answering, not that it was unplugged; the files deleted before are off the list; and the
// flow leaves "ready" for the error screen, whose "try again" opens the phone once it answers.
TEST_F(VirtualPhoneFlow, APhoneThatStopsAnsweringMidDownloadIsSaidToHaveStoppedAnswering) {
    PhoneApp app("kind=android\nport_timeout_ms=0\n" + photos(6, 2000000));
    ASSERT_EQ(app.open()["phase"], "ready");
    ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
    app.phone().set("stall_after=5000000");
    const Json done = app.download(photo_names(6), true);
    const Json& r = done["result"];
    EXPECT_EQ(r["imported"], 2) << done.dump();
    EXPECT_EQ(r["deleted"], 2);
    EXPECT_EQ(r["failed"], 4);
    EXPECT_EQ(r["disconnected"], false);
    EXPECT_EQ(r["stoppedAnswering"], true);
    ASSERT_EQ(r["errors"].size(), 1u);
    EXPECT_EQ(r["errors"][0]["name"], "IMG_0003.JPG");
    EXPECT_EQ(r["errors"][0]["message"], "The device did not respond in time.");

    const Json ended = app.f().wait_phase("error");
    ASSERT_FALSE(ended.is_null());
    EXPECT_EQ(ended["error"]["message"], "The device did not respond in time.");
    const Json items = app.f().invoke("qvx_catalog_items").value["items"];
    std::vector<std::string> listed;
    for (const Json& item : items)
        listed.push_back(item["name"]);
    const std::vector<std::string> all = photo_names(6);
    EXPECT_EQ(listed, std::vector<std::string>(all.begin() + 2, all.end()));

    app.phone().set("stall=0");
    EXPECT_TRUE(app.f().invoke("qvx_device_retry").ok);
    const Json read = app.f().wait_catalog_done(2);
    EXPECT_EQ(read["status"], "complete") << read.dump();
    EXPECT_EQ(read["view"]["total"], 4);
    EXPECT_EQ(app.f().phase(), "ready");
}

// A phone unplugged mid-download: one disconnection, said once, the files not copied counted
// as failed, and a file whose deletion the unplug cut short is said to be still on the phone.
TEST_F(VirtualPhoneFlow, AnUnplugMidDownloadIsOneDisconnection) {
    PhoneApp app("kind=android\n" + photos(20, 300000));
    ASSERT_EQ(app.open()["phase"], "ready");
    ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
    app.phone().set("unplug_after=1000000");
    const Json done = app.download(photo_names(20), true);
    const Json& r = done["result"];
    EXPECT_EQ(r["disconnected"], true) << done.dump();
    EXPECT_EQ(r["stoppedAnswering"], false);
    EXPECT_EQ(r["imported"].get<int>() + r["failed"].get<int>(), 20);
    ASSERT_EQ(r["errors"].size(), 1u) << done.dump();
    EXPECT_EQ(r["errors"][0]["message"], "The device was disconnected.");
}

}  // namespace
}  // namespace qvx::shell
