// Every answer the product gives about a phone is true, over the virtual phone behind
// libgphoto2's own PTP driver: a listing the phone refuses is a failure, not an empty phone; a
// phone that stops answering while it is listed is said to have stopped answering; nothing the
// page asks right after a download's end is refused as busy because of work the product did
// itself; names the phone sends that cannot be written are counted, never written outside the
// destination, and the deletion of one of two files of one name is reported as it happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "app/device/catalog_read.hpp"
#include "app/device/testing/phone_app.hpp"
#include "qvx-device/wpd/listing.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::shell {
namespace {

using Json = host::Json;
using testing_support::DeviceLimits;
using testing_support::PhoneApp;
using testing_support::photo_names;
using testing_support::photos;

class VirtualPhoneAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!vphone::iolibs())
            GTEST_SKIP() << vphone::kNotBuilt;
    }
};

// A phone that refuses to list its files (a general error, an operation it says it does not
// support): the read ends interrupted with the error, and the flow shows the error screen with
// its "try again", never a complete list of no files.
TEST_F(VirtualPhoneAnswers, ARefusedListingIsAFailureNotAnEmptyPhone) {
    struct Case {
        const char* answer;
        bool english;
        const char* message;
    };
    const Case cases[] = {
        {"GetObjectHandles|0x2002", true,
         "The device reported an unexpected error. Unplug the device, plug it in again and try "
         "again."},
        {"GetObjectHandles|0x2002", false,
         "O aparelho informou um erro inesperado. Desconecte e conecte o aparelho e tente de "
         "novo."},
        {"GetObjectHandles|0x2005", true, "The device does not support this operation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.english ? " en" : " pt"));
        PhoneApp app(
            std::string("kind=android\nmany=1|/DCIM/Camera|3|50000|\nanswer=") + c.answer + "\n",
            c.english);
        ASSERT_EQ(app.open()["phase"], "ready");
        const Json read = app.f().wait_catalog_done(1);
        EXPECT_NE(read["status"], "complete") << read.dump();
        EXPECT_EQ(read["status"], "interrupted");
        ASSERT_TRUE(read["error"].is_object()) << read.dump();
        EXPECT_EQ(read["error"]["message"], c.message);

        const Json screen = app.f().invoke("qvx_device_state").value;
        EXPECT_EQ(screen["phase"], "error") << screen.dump();
        EXPECT_EQ(screen["error"]["message"], c.message);

        EXPECT_EQ(app.f().invoke("qvx_catalog_view").value["status"], "interrupted");
    }
}

// How the phone stops answering mid-folder: its port gives up on it at once or after a while
// (libgphoto2 then words it as a lost connection), or it never answers and the reply limit runs
// out first (on the test's clock, moved once the phone is silent).
struct Stall {
    const char* name;
    const char* lines;
    bool reply_limit;
};
constexpr Stall kStalls[] = {
    {"port gives up at once", "port_timeout_ms=0\nstall_after_objects=120\n", false},
    {"port gives up later", "port_timeout_ms=2000\nstall_after_objects=120\n", false},
    {"reply limit first", "stall_after_objects=120\n", true},
};

// A phone that stops answering while its files are listed: the user reads that it did not
// respond in time, on the error screen with its "try again", as for a download; never first an
// interrupted read of a phone taken for locked, whatever the machine's speed.
TEST_F(VirtualPhoneAnswers, APhoneThatStopsAnsweringWhileListedIsSaidToHaveStopped) {
    for (const Stall& stall : kStalls) {
        SCOPED_TRACE(stall.name);
        PhoneApp app(std::string("kind=android\nmany=1|/DCIM/Camera|300|1000|\n") + stall.lines,
                     true, DeviceLimits::test_clock);
        ASSERT_EQ(app.open()["phase"], "ready");
        if (stall.reply_limit)
            app.let_the_phone_run_out_of_time();
        const Json read = app.f().wait_catalog_done(1);
        EXPECT_EQ(read["status"], "interrupted") << read.dump();
        ASSERT_TRUE(read["error"].is_object()) << read.dump();
        EXPECT_EQ(read["error"]["message"], "The device did not respond in time.");
        const Json ended = app.f().wait_phase("error");
        ASSERT_FALSE(ended.is_null());
        EXPECT_EQ(ended["error"]["message"], "The device did not respond in time.");
        EXPECT_EQ(app.f().phase(), "error");
        const std::string log = app.f().wait_activity("o aparelho parou de responder");
        EXPECT_NE(log.find("o aparelho parou de responder"), std::string::npos) << log;
        EXPECT_EQ(log.find("sem acesso aos arquivos ainda"), std::string::npos) << log;
        for (const auto& e : app.f().host().events("qvx://device-state"))
            EXPECT_NE(e.value["phase"], "locked") << e.value.dump();
    }
}

// libgphoto2 lists a folder in one call: while the phone answers for its thousands of photos,
// nothing is listed for minutes. The read is told stalled only when neither the phone nor its
// library was heard for a minute: a phone that goes on answering through the folder for well over
// a minute gets no warning and its read is complete (the diagnostics say so, without a stall); a
// phone that stops answering is told stalled after a minute, and its read, once the reply limit
// has passed, ends not complete. The phone stops by itself every 50 objects; while it waits
// there, the read's clock moves one second on, and ten more when the phone's answers since the
// last stop were heard (on the library's log, which is not listened to on every line, or as the
// library's work); the device layer's clock then moves on by the interval of its signs of life.
TEST_F(VirtualPhoneAnswers, AStallIsToldOnlyWhenNeitherThePhoneNorItsLibraryIsHeardForAMinute) {
    using namespace std::chrono_literals;
    constexpr int kFiles = 1200, kStep = 50;
    for (const bool stops : {false, true}) {
        SCOPED_TRACE(stops ? "the phone stops answering" : "the phone answers on");
        PhoneApp app(
            fmt::format("kind=android\nstall_after_objects={}\nmany=1|/DCIM/Camera|{}|1000|\n",
                        kStep, kFiles),
            true, DeviceLimits::test_clock);
        ASSERT_EQ(app.open()["phase"], "ready");
        int second = 0;
        // Moves the read's clock one second on: what its watch then told the page.
        const auto tick = [&] {
            EXPECT_TRUE(app.f().clock().wait_for_sleepers(kCatalogStallTick));
            app.f().clock().advance(1s);
            ++second;
            return app.f().wait_event("qvx://catalog-progress", [&](const Json& v) {
                return v["generation"] == 1 && v["elapsedMs"] == second * 1000;
            });
        };
        const auto heard_since = [](const Json& told, int since_ms) {
            for (const char* key : {"deviceMs", "libraryMs"})
                if (told[key].is_number() && told[key].get<int>() >= since_ms)
                    return true;
            return false;
        };
        const auto stalled = [&] { return app.f().host().events("qvx://catalog-stalled").size(); };
        if (stops) {
            app.phone().wait_for_line("stalling=1");
            app.wait_clock().wait_for_blocked_waiter();
            for (int i = 0; i < 59; ++i) {
                ASSERT_FALSE(tick().is_null());
            }
            ASSERT_TRUE(app.f().clock().wait_for_sleepers(kCatalogStallTick));
            EXPECT_EQ(stalled(), 0u) << "told stalled before a minute of silence";
            tick();
            EXPECT_FALSE(app.f()
                             .wait_event("qvx://catalog-stalled",
                                         [](const Json& v) { return v["generation"] == 1; })
                             .is_null());
            app.let_the_phone_run_out_of_time();
            const Json read = app.f().wait_catalog_done(1);
            EXPECT_EQ(read["status"], "interrupted") << read.dump();
            EXPECT_EQ(read["view"]["stalled"], true) << read.dump();
            const std::string report = app.f().invoke("qvx_device_diagnostics").value;
            EXPECT_NE(report.find("Catalog status: interrupted (stalled 60 s)\n"),
                      std::string::npos)
                << report;
            continue;
        }
        for (int stop = 1; stop * kStep < kFiles; ++stop) {
            app.phone().wait_for_line("stalling=1", stop);
            // Every answer sent so far has been taken: the read waits on the phone alone.
            app.wait_clock().wait_for_blocked_waiter();
            const int before_ms = second * 1000;
            const Json told = tick();
            ASSERT_FALSE(told.is_null());
            if (heard_since(told, before_ms)) {
                for (int i = 0; i < 10; ++i) {
                    ASSERT_FALSE(tick().is_null());
                }
            }
            app.wait_clock().advance(device::kMaxListActivityInterval);
            const int next = (stop + 1) * kStep;
            app.phone().set(fmt::format("stall_after_objects={}", next < kFiles ? next : -1));
            app.phone().set("stall=0");
        }
        const Json read = app.f().wait_catalog_done(1);
        EXPECT_GT(second, 75) << "the folder was listed in only " << second << " s";
        EXPECT_EQ(stalled(), 0u) << "told stalled while the phone answered";
        EXPECT_EQ(read["status"], "complete") << read.dump();
        EXPECT_EQ(read["view"]["total"], kFiles);
        EXPECT_EQ(read["view"]["stalled"], false) << read.dump();
        const std::string report = app.f().invoke("qvx_device_diagnostics").value;
        EXPECT_NE(report.find("Catalog status: complete\n"), std::string::npos) << report;
        EXPECT_EQ(report.find("stalled"), std::string::npos) << report;
    }
}

// "Try again" on the error screen of a listing that failed reads the phone afresh once it
// answers: a listing it refused, then one it stopped answering in the middle of. The new read
// is complete, with every file, and the flow is back to "ready".
TEST_F(VirtualPhoneAnswers, TryAgainAfterAFailedListingReadsThePhoneAfresh) {
    struct Case {
        const char* name;
        const char* fault;  // control lines that make the first listing fail
        const char* clear;  // control lines after which the phone answers again
        bool reply_limit;   // the listing fails once the reply limit has passed
    };
    const char* answers_again = "stall_after_objects=-1\nstall=0";
    std::vector<Case> cases = {
        {"refused", "answer=GetObjectHandles|0x2002\n", "answer=GetObjectHandles|0", false}};
    for (const Stall& stall : kStalls)
        cases.push_back({stall.name, stall.lines, answers_again, stall.reply_limit});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneApp app(std::string("kind=android\nmany=1|/DCIM/Camera|300|1000|\n") + c.fault, true,
                     DeviceLimits::test_clock);
        ASSERT_EQ(app.open()["phase"], "ready");
        if (c.reply_limit)
            app.let_the_phone_run_out_of_time();
        const Json failed = app.f().wait_catalog_done(1);
        ASSERT_EQ(failed["status"], "interrupted") << failed.dump();
        ASSERT_FALSE(app.f().wait_phase("error").is_null());

        // Tried again while the phone still refuses: the same failure again, not a hang nor an
        // empty list; the read after that starts afresh all the same.
        std::uint64_t generation = 2;
        if (std::string(c.name) == "refused") {
            ASSERT_TRUE(app.f().invoke("qvx_device_retry").ok);
            const Json again = app.f().wait_catalog_done(generation++);
            EXPECT_EQ(again["status"], "interrupted") << again.dump();
            EXPECT_EQ(app.f().phase(), "error");
        }
        app.phone().set(c.clear);
        const auto retried = app.f().invoke("qvx_device_retry");
        ASSERT_TRUE(retried.ok) << retried.value.dump();
        const Json read = app.f().wait_catalog_done(generation);
        ASSERT_FALSE(read.is_null());
        EXPECT_EQ(read["status"], "complete") << read.dump();
        EXPECT_FALSE(read["error"].is_object()) << read.dump();
        EXPECT_EQ(read["view"]["total"], 300) << read.dump();
        EXPECT_EQ(app.f().invoke("qvx_catalog_items").value["items"].size(), 300u);
        EXPECT_EQ(app.f().phase(), "ready");
    }
}

// A phone unplugged while its files are listed: one disconnection, however libgphoto2 words the
// failure. The read ends without an error to show and the flow never shows the error screen
// (the device watcher takes the flow back to searching); nothing unexplained is logged.
TEST_F(VirtualPhoneAnswers, AnUnplugWhileListedIsOneDisconnection) {
    PhoneApp app("kind=android\nmany=1|/DCIM/Camera|300|1000|\nstall_after_objects=120\n", true,
                 DeviceLimits::test_clock);
    ASSERT_EQ(app.open()["phase"], "ready");
    // Mid-folder, the cable comes out: the phone's next answer is its last.
    app.phone().wait_for_line("stalling=1");
    app.phone().set("present=0");
    app.phone().set("stall=0");
    const Json read = app.f().wait_catalog_done(1);
    EXPECT_EQ(read["status"], "interrupted") << read.dump();
    EXPECT_TRUE(read["error"].is_null()) << read.dump();
    EXPECT_EQ(app.f().phase(), "ready");
    for (const auto& e : app.f().host().events("qvx://device-state"))
        EXPECT_NE(e.value["phase"], "error") << e.value.dump();
    const std::string log = app.f().wait_activity("sem acesso aos arquivos ainda");
    EXPECT_EQ(log.find("ERRO"), std::string::npos) << log;
}

// A phone that denies access to its files while they are listed (PTP's AccessDenied to the
// object handles or to an object's information) is shown locked, with the words for its kind,
// not as an error; it stays so while it keeps refusing, and is read by itself once it lets its
// files be listed.
TEST_F(VirtualPhoneAnswers, AccessDeniedWhileListedIsShownLockedUntilThePhoneAllowsIt) {
    struct Case {
        const char* lines;
        const char* answer;
        const char* message;
    };
    const Case cases[] = {
        {"kind=android\nmany=1|/DCIM/Camera|3|50000|\n", "GetObjectHandles",
         "Could not read the device. Unlock the device and allow file access in the USB "
         "notification."},
        {"kind=iphone\nmany=1|/DCIM/100APPLE|3|50000|\n", "GetObjectInfo",
         "The iPhone is locked or has not authorized this computer yet. Unlock the screen and "
         "tap Trust."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        PhoneApp app(std::string(c.lines) + "answer=" + c.answer + "|0x200F\n");
        testing_support::ManualFlowClock& clock = app.f().clock();
        app.open();
        const Json locked = app.f().wait_phase("locked");
        ASSERT_FALSE(locked.is_null());
        EXPECT_EQ(locked["error"]["code"], "deviceLocked");
        EXPECT_EQ(locked["error"]["message"], c.message);
        const Json read = app.f().wait_catalog_done(1);
        EXPECT_EQ(read["status"], "interrupted") << read.dump();
        EXPECT_TRUE(read["error"].is_null()) << read.dump();

        // Still refusing at the next probe: still locked, and not opened again.
        ASSERT_TRUE(clock.wait_for_sleepers(kReprobeInterval));
        clock.advance(kReprobeInterval);
        ASSERT_TRUE(clock.wait_for_sleepers(kReprobeInterval));
        EXPECT_EQ(app.f().phase(), "locked");
        EXPECT_EQ(app.f().host().events("qvx://catalog-done").size(), 1u);

        app.phone().set(std::string("answer=") + c.answer + "|0");
        clock.advance(kReprobeInterval);
        const Json reread = app.f().wait_catalog_done(2);
        EXPECT_EQ(reread["status"], "complete") << reread.dump();
        EXPECT_EQ(reread["view"]["total"], 3) << reread.dump();
        EXPECT_EQ(app.f().phase(), "ready");
    }
}

// A phone that will not list its storages one by one (GetStorageIDs "not supported"): the
// library shows only its first storage, so the read says it may be incomplete instead of
// passing for the whole phone; the files it did list are there to download.
TEST_F(VirtualPhoneAnswers, APhoneThatWillNotListItsStoragesIsReadAsIncomplete) {
    const std::string files =
        "kind=android\nmany=1|/DCIM/Camera|3|50000|\nmany=2|/DCIM/Camera|4|50000|\n";
    {
        PhoneApp whole(files);
        ASSERT_EQ(whole.open()["phase"], "ready");
        const Json read = whole.f().wait_catalog_done(1);
        EXPECT_EQ(read["status"], "complete") << read.dump();
        EXPECT_EQ(read["view"]["total"], 7) << read.dump();
    }
    PhoneApp app(files + "answer=GetStorageIDs|0x2005\n");
    ASSERT_EQ(app.open()["phase"], "ready");
    const Json read = app.f().wait_catalog_done(1);
    EXPECT_EQ(read["status"], "interrupted") << read.dump();
    EXPECT_TRUE(read["error"].is_null()) << read.dump();
    EXPECT_LT(read["view"]["total"].get<int>(), 7) << read.dump();
    EXPECT_EQ(app.f().phase(), "ready");
    EXPECT_NE(app.f().wait_activity("armazenamentos um a um").find("a lista pode estar incompleta"),
              std::string::npos);
    const Json items = app.f().invoke("qvx_catalog_items").value["items"];
    ASSERT_FALSE(items.empty());
    const Json done = app.download({items[0]["name"].get<std::string>()}, false);
    EXPECT_EQ(done["result"]["imported"], 1) << done.dump();
}

// Downloads started from inside the end of the one before, as a quick user or the page does,
// with deletion (the product reads the phone again after each): none is refused as busy, nor is
// a thumbnail asked for right then.
TEST_F(VirtualPhoneAnswers, NothingAskedRightAfterADownloadsEndIsBusy) {
    constexpr int kRounds = 20;
    PhoneApp app("kind=android\n" + photos(kRounds, 30000));
    ASSERT_EQ(app.open()["phase"], "ready");
    ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
    int busy = 0;
    const std::vector<std::string> names = photo_names(kRounds);
    Json started = app.f().invoke("qvx_download_start", app.download_args({names[0]}, true)).value;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(started.contains("jobId")) << started.dump();
        const Json done = app.wait_download_done(started["jobId"]);
        ASSERT_FALSE(done.is_null());
        EXPECT_EQ(done["result"]["deleted"], 1) << done.dump();
        if (round == kRounds)
            break;
        // What the page does on that news: a thumbnail of what is left, the next download.
        const auto thumb = app.f().invoke("qvx_device_thumbnail", {{"id", app.id(names[round])}});
        if (!thumb.ok && thumb.value["code"] == "busy")
            ++busy;
        const auto next =
            app.f().invoke("qvx_download_start", app.download_args({names[round]}, true));
        if (!next.ok) {
            EXPECT_EQ(next.value["code"], "busy") << next.value.dump();
            ++busy;
            break;
        }
        started = next.value;
    }
    EXPECT_EQ(busy, 0);
    for (const std::string& name : names)
        EXPECT_TRUE(app.phone().deleted(1, "/DCIM/Camera/" + name)) << name;
}

// Names a phone sends that cannot be written as given ("..", ".", "a/b.jpg", an empty name, a
// folder named "..") are left out of the list, counted in the read's end and logged; the usable
// ones download, and nothing lands outside the destination.
TEST_F(VirtualPhoneAnswers, NamesThatCannotBeWrittenAreCountedAndNothingLeavesTheDestination) {
    using vphone::raw_file_line;
    const std::string lines = fmt::format(
        "kind=android\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", raw_file_line(1, 1000, {"DCIM", ".."}),
        raw_file_line(1, 1000, {"DCIM", "."}), raw_file_line(1, 1000, {"DCIM", "a/b.jpg"}),
        raw_file_line(1, 1000, {"DCIM", ""}), raw_file_line(1, 1000, {"DCIM", "twin.jpg"}),
        raw_file_line(1, 1000, {"DCIM", "twin.jpg"}), raw_file_line(1, 1000, {"DCIM", "good.jpg"}),
        raw_file_line(1, 1000, {"DCIM", "..", "up.jpg"}));
    PhoneApp app(lines);
    ASSERT_EQ(app.open()["phase"], "ready");
    const Json read = app.f().wait_catalog_done(1);
    EXPECT_EQ(read["status"], "complete") << read.dump();
    std::vector<std::string> listed;
    const Json items = app.f().invoke("qvx_catalog_items").value["items"];
    for (const Json& item : items)
        listed.push_back(item["name"]);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"good.jpg", "twin.jpg"}));
    // Every name the phone showed is listed or counted: "..", ".", "a/b.jpg", "" and the folder
    // "..". (libgphoto2 shows one file of a name in a folder: the second twin.jpg is the one
    // listed once the first is gone.)
    EXPECT_EQ(read["invalidNames"], 5) << read.dump();
    EXPECT_EQ(read["unreadable"], 0);

    const Json done = app.download({"good.jpg", "twin.jpg"}, false);
    EXPECT_EQ(done["result"]["imported"], 2) << done.dump();
    const auto root = app.f().root();
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".jpg")
            written.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"dest/good.jpg", "dest/twin.jpg"}));
}

// Two files of one name in one folder, the listed one downloaded with deletion: the phone
// deleted it, and the result says so (a read by that name then finds the other file, which
// stays, and which the phone describes otherwise).
TEST_F(VirtualPhoneAnswers, DeletingOneOfTwoFilesOfOneNameIsReportedAsItHappened) {
    using vphone::raw_file_line;
    PhoneApp app("kind=android\n" + raw_file_line(1, 2000, {"DCIM", "twin.jpg"}) + "\n" +
                 raw_file_line(1, 3000, {"DCIM", "twin.jpg"}) + "\n");
    ASSERT_EQ(app.open()["phase"], "ready");
    ASSERT_EQ(app.f().wait_catalog_done(1)["status"], "complete");
    const Json done = app.download({"twin.jpg"}, true);
    const Json& r = done["result"];
    EXPECT_EQ(r["imported"], 1) << done.dump();
    EXPECT_EQ(r["deleted"], 1) << done.dump();
    EXPECT_EQ(r["deleteFailed"], 0);
    EXPECT_TRUE(r["errors"].empty()) << done.dump();
    // The other file of that name is listed again, now that it is the only one.
    const Json read = app.f().wait_catalog_done(2);
    EXPECT_EQ(read["view"]["total"], 1) << read.dump();
}

}  // namespace
}  // namespace qvx::shell
