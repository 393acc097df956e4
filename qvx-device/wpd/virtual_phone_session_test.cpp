// A session over the virtual phone when things go wrong mid-operation: a cancel while the
// driver lists a slow folder or waits on a phone that stopped answering, a file cut on the phone
// while it is read, a phone that stops mid-file for longer than the reply limit.
#include <gtest/gtest.h>

#include <thread>

#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-device/testing/manual_wait_clock.hpp"
#include "qvx-device/testing/test_sinks.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::device {
namespace {

using K = DeviceErrorKind;
using vphone::VirtualPhone;

const std::string kFolder = "/DCIM/Camera/";

struct VirtualPhoneSession : ::testing::Test {
    qvx::testing_support::TempDir tmp;
    std::unique_ptr<VirtualPhone> phone;
    std::shared_ptr<testing::ManualWaitClock> clock;
    std::shared_ptr<WpdProvider> provider;
    std::unique_ptr<DeviceSession> session;

    void SetUp() override {
        if (!vphone::iolibs())
            GTEST_SKIP() << vphone::kNotBuilt;
    }
    void TearDown() override {
        session.reset();
        // A session left to end on its own finds the phone answering again.
        if (phone)
            phone->set("stall=0");
    }

    // A phone and a provider over it; with `manual`, reply limits and graces run on a clock
    // that only the test moves.
    void start(const std::string& lines, bool manual,
               std::chrono::nanoseconds reply_limit = kReplyLimit) {
        session.reset();
        provider.reset();
        phone.reset();  // its end unsets what the new one sets
        phone = std::make_unique<VirtualPhone>(tmp.path(), lines);
        WpdOptions o;
        o.reply_limit = reply_limit;
        if (manual) {
            clock = std::make_shared<testing::ManualWaitClock>();
            o.clock = clock;
        }
        o.backend = pd::gphoto::libgphoto2_backend();
        ASSERT_TRUE(o.backend);
        o.usb_instance_ids = [] { return std::vector<std::string>{}; };
        provider = *start_wpd_provider(std::move(o));
        auto list = provider->list_devices();
        ASSERT_TRUE(list && list->size() == 1)
            << (list ? std::to_string(list->size()) : list.error().text());
        auto s = provider->open_device(list->at(0).id);
        ASSERT_TRUE(s) << s.error().text();
        session = std::move(*s);
    }

    // The listed ids by file name.
    std::map<std::string, std::string> ids() {
        std::map<std::string, std::string> out;
        auto r = session->list_items(make_cancel_flag(), [&](ListEvent e) {
            if (auto* i = std::get_if<DeviceItem>(&e))
                out[i->name] = i->id;
            return false;
        });
        EXPECT_TRUE(r) << r.error().text();
        return out;
    }

    // Closes the session while the phone does not answer: the close gives the device its
    // grace (on the test's clock) and returns.
    void close_beside_a_silent_phone() {
        std::thread closer([&] { session.reset(); });
        clock->wait_for_blocked_waiter();
        clock->advance(kCloseGrace);
        closer.join();
    }
};

// A phone that stopped answering in the middle of a listing, a read, a thumbnail or a
// deletion: the user's cancel ends the operation without waiting for the phone (whose driver
// call only the USB time-out ends; libgphoto2 does not look at a cancel while it lists a
// folder), and closing the session afterwards does not wait for it either.
TEST_F(VirtualPhoneSession, ACancelEndsAnOperationOnAPhoneThatStoppedAnswering) {
    enum class Op { listing, read, thumbnail, deletion };
    for (const Op op : {Op::listing, Op::read, Op::thumbnail, Op::deletion}) {
        SCOPED_TRACE(static_cast<int>(op));
        // A listing finds the phone stopping by itself in the middle of the folder.
        ASSERT_NO_FATAL_FAILURE(
            start(std::string(op == Op::listing ? "stall_after_objects=100\n" : "") +
                      "kind=android\nreport_close=1\nfile=1|/DCIM/Camera/VID_0001.MP4|10000000||\n"
                      "file=1|/DCIM/Camera/IMG_0001.JPG|70000||\nmany=1|/DCIM/Burst|200|1000|",
                  true));
        // A listing stops mid-folder (the first one of the session: later ones are answered
        // from the library's memory), a read mid-file; the others find the phone silent from
        // their first request.
        const auto id = op == Op::listing ? std::map<std::string, std::string>{} : ids();
        if (op == Op::read)
            phone->set("stall_after=1500000");
        else if (op != Op::listing)
            phone->set("stall=1");
        auto cancel = make_cancel_flag();
        std::optional<DeviceError> error;
        std::thread caller([&] {
            testing::RecordingSink sink;
            switch (op) {
                case Op::listing:
                    if (auto r = session->list_items(cancel, {}); !r)
                        error = r.error();
                    break;
                case Op::read:
                    if (auto r = session->read_file(id.at("VID_0001.MP4"), sink, cancel, {}); !r)
                        error = r.error();
                    break;
                case Op::thumbnail:
                    if (auto r = session->thumbnail(id.at("IMG_0001.JPG"), cancel); !r)
                        error = r.error();
                    break;
                case Op::deletion:
                    if (auto r = session->delete_item(id.at("IMG_0001.JPG"), cancel); !r)
                        error = r.error();
                    break;
            }
        });
        phone->wait_for_line("stalling=1");
        clock->wait_for_blocked_waiter();
        cancel->store(true);
        clock->advance(kCancelLook);
        caller.join();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, K::Cancelled) << error->text();
        close_beside_a_silent_phone();
        // The session left behind ends once the phone answers again.
        phone->set("stall=0");
        phone->wait_for_line("closed=1");
    }
}

// A cancel given before a thumbnail or a deletion starts keeps it from the phone.
TEST_F(VirtualPhoneSession, ACancelledThumbnailOrDeletionNeverReachesThePhone) {
    ASSERT_NO_FATAL_FAILURE(start("kind=android\nfile=1|/DCIM/Camera/IMG_0001.JPG|70000||", false));
    const std::string id = ids().at("IMG_0001.JPG");
    auto cancel = make_cancel_flag();
    cancel->store(true);
    auto thumb = session->thumbnail(id, cancel);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error().kind, K::Cancelled);
    auto deleted = session->delete_item(id, cancel);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, K::Cancelled);
    // The caller stops waiting at once; the next job runs once the cancelled ones have.
    EXPECT_TRUE(session->storages());
    EXPECT_FALSE(phone->deleted(1, kFolder + "IMG_0001.JPG"));
    // Without the cancel both go through.
    auto shown = session->thumbnail(id, make_cancel_flag());
    ASSERT_TRUE(shown) << shown.error().text();
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(session->delete_item(id, make_cancel_flag()));
    EXPECT_TRUE(phone->deleted(1, kFolder + "IMG_0001.JPG"));
}

// A file cut on the phone while it is read (the phone announces its whole length and sends
// less) fails at once, read in pieces or whole; the session goes on and the next file arrives
// whole.
TEST_F(VirtualPhoneSession, AFileCutWhileReadFailsAndTheNextOneArrives) {
    for (const bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "partial reads" : "whole-object reads");
        ASSERT_NO_FATAL_FAILURE(start(std::string("kind=android\npartial=") +
                                          (partial ? "1" : "0") +
                                          "\nfile=1|/DCIM/Camera/VID_0001.MP4|3000000||\n"
                                          "file=1|/DCIM/Camera/IMG_0002.JPG|70000||\n"
                                          "truncate=/DCIM/Camera/VID_0001.MP4|1000000",
                                      false));
        const auto id = ids();
        testing::RecordingSink cut;
        auto n = session->read_file(id.at("VID_0001.MP4"), cut, make_cancel_flag(), {});
        ASSERT_FALSE(n) << "a cut file arrived as " << *n << " bytes";
        // Not a disconnection: the phone is still there, and a download goes on.
        EXPECT_EQ(n.error().kind, K::Other) << n.error().text();
        EXPECT_FALSE(session->stuck());

        testing::RecordingSink next;
        auto m = session->read_file(id.at("IMG_0002.JPG"), next, make_cancel_flag(), {});
        ASSERT_TRUE(m) << m.error().text();
        EXPECT_EQ(next.data, VirtualPhone::bytes(kFolder + "IMG_0002.JPG", 0, 70000));
    }
}

// A phone that stops mid-file for longer than the reply limit: that file ends with the
// time-out, the driver call is asked to end, and once the phone answers again within the
// grace the session goes on and the next file arrives whole.
TEST_F(VirtualPhoneSession, AReadStalledPastTheLimitEndsAloneAndTheSessionGoesOn) {
    ASSERT_NO_FATAL_FAILURE(
        start("kind=android\nfile=1|/DCIM/Camera/VID_0001.MP4|10000000||\n"
              "file=1|/DCIM/Camera/IMG_0002.JPG|70000||\nstall_after=1500000",
              true));
    const auto id = ids();
    std::optional<DeviceResult<std::uint64_t>> stalled;
    std::thread caller([&] {
        testing::RecordingSink sink;
        stalled = session->read_file(id.at("VID_0001.MP4"), sink, make_cancel_flag(), {});
    });
    phone->wait_for_line("stalling=1");
    clock->wait_for_blocked_waiter();
    clock->advance(kReplyLimit);
    // The phone answers again only once the read has taken its time-out and waits for the
    // driver call to end: a phone that answered before the reader woke would have been heard in
    // time, and the read would have gone on.
    clock->wait_for_blocked_waiter();
    phone->set("stall=0");
    caller.join();
    ASSERT_TRUE(stalled && !*stalled);
    EXPECT_EQ(stalled->error().kind, K::Timeout);
    EXPECT_FALSE(session->stuck());

    testing::RecordingSink next;
    auto m = session->read_file(id.at("IMG_0002.JPG"), next, make_cancel_flag(), {});
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(next.data, VirtualPhone::bytes(kFolder + "IMG_0002.JPG", 0, 70000));
}

}  // namespace
}  // namespace qvx::device
