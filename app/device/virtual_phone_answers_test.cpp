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

#include "app/device/testing/phone_app.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::shell {
namespace {

using Json = host::Json;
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

// A phone that stops answering while its files are listed, whether the port gives up on it
// (libgphoto2 then words it as a lost connection) or the reply limit runs out first: the user
// reads that it did not respond in time, on the error screen with its "try again", as for a
// download, and not an "incomplete read" of a phone that looks locked.
TEST_F(VirtualPhoneAnswers, APhoneThatStopsAnsweringWhileListedIsSaidToHaveStopped) {
    for (const char* port : {"port_timeout_ms=0\n", "port_timeout_ms=2000\n", ""}) {
        SCOPED_TRACE(port);
        PhoneApp app(std::string("kind=android\nmany=1|/DCIM/Camera|300|1000|\n") + port +
                         "stall_after_objects=120\n",
                     true, std::chrono::seconds(1), std::chrono::milliseconds(200));
        ASSERT_EQ(app.open()["phase"], "ready");
        const Json read = app.f().wait_catalog_done(1);
        EXPECT_EQ(read["status"], "interrupted") << read.dump();
        ASSERT_TRUE(read["error"].is_object()) << read.dump();
        EXPECT_EQ(read["error"]["message"], "The device did not respond in time.");
        const Json ended = app.f().wait_phase("error");
        ASSERT_FALSE(ended.is_null());
        EXPECT_EQ(ended["error"]["message"], "The device did not respond in time.");
        EXPECT_EQ(app.f().phase(), "error");
    }
}

// "Try again" on the error screen of a listing that failed reads the phone afresh once it
// answers: a listing it refused, then one it stopped answering in the middle of (whether the
// port gave up on it or the reply limit ran out first). The new read is complete, with every
// file, and the flow is back to "ready".
TEST_F(VirtualPhoneAnswers, TryAgainAfterAFailedListingReadsThePhoneAfresh) {
    struct Case {
        const char* name;
        const char* fault;  // control lines that make the first listing fail
        const char* clear;  // control lines after which the phone answers again
    };
    const Case cases[] = {
        {"refused", "answer=GetObjectHandles|0x2002\n", "answer=GetObjectHandles|0"},
        {"stalled, port gives up at once", "port_timeout_ms=0\nstall_after_objects=120\n",
         "stall_after_objects=-1\nstall=0"},
        {"stalled, port gives up later", "port_timeout_ms=2000\nstall_after_objects=120\n",
         "stall_after_objects=-1\nstall=0"},
        {"stalled, reply limit first", "stall_after_objects=120\n",
         "stall_after_objects=-1\nstall=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneApp app(std::string("kind=android\nmany=1|/DCIM/Camera|300|1000|\n") + c.fault, true,
                     std::chrono::seconds(1), std::chrono::milliseconds(200));
        ASSERT_EQ(app.open()["phase"], "ready");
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
