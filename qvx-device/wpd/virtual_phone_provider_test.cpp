// The provider over the real libgphoto2 backend and its ptp2 driver, talking to the virtual
// phone over a USB-type port: what a user's Android phone or iPhone looks like to the device
// layer, and the faults real phones show.
#include <gtest/gtest.h>

#include <atomic>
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

// Compares what arrives with the phone's generated content as it comes: files of several
// gigabytes are checked without landing on disk.
class CheckingSink final : public ByteSink {
  public:
    explicit CheckingSink(const std::string& path) : seed_(vphone::content_seed(path)) {}
    std::error_code write_all(std::span<const std::uint8_t> bytes) override {
        want_.resize(bytes.size());
        vphone::content_bytes(seed_, received, want_.data(), want_.size());
        if (same && !std::equal(bytes.begin(), bytes.end(), want_.begin()))
            same = false;
        received += bytes.size();
        return {};
    }
    std::uint64_t received = 0;
    bool same = true;

  private:
    std::uint64_t seed_;
    std::vector<std::uint8_t> want_;
};

constexpr std::uint64_t kOver4GiB = (4ull << 30) + (1u << 20);

struct VirtualPhoneProvider : ::testing::Test {
    testing_support::TempDir tmp;
    std::unique_ptr<VirtualPhone> phone;
    std::shared_ptr<WpdProvider> provider;
    std::shared_ptr<testing::ManualWaitClock> clock;  // with `manual` only

    void SetUp() override {
        if (!vphone::iolibs())
            GTEST_SKIP() << vphone::kNotBuilt;
    }
    void TearDown() override {
        // A session left to end on its own finds the phone answering again.
        if (phone)
            phone->set("stall=0");
    }
    // A phone and a provider over it; with `manual`, reply limits run on a clock that only the
    // test moves.
    void start(const std::string& lines,
               std::chrono::nanoseconds reply_limit = std::chrono::seconds(120),
               bool manual = false) {
        phone.reset();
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
    }
    std::unique_ptr<DeviceSession> open() {
        auto list = provider->list_devices();
        EXPECT_TRUE(list && list->size() == 1);
        if (!list || list->empty())
            return nullptr;
        auto s = provider->open_device(list->at(0).id);
        EXPECT_TRUE(s) << (s ? "" : s.error().text());
        return s ? std::move(*s) : nullptr;
    }
    static DeviceResult<std::vector<DeviceItem>> items(DeviceSession& s) {
        std::vector<DeviceItem> out;
        auto r = s.list_items(make_cancel_flag(), [&](ListEvent e) {
            if (auto* i = std::get_if<DeviceItem>(&e))
                out.push_back(*i);
            return false;
        });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }
};

TEST_F(VirtualPhoneProvider, AndroidListsBothStoragesAndReadsFilesWhole) {
    start(
        "kind=android\n"
        "file=1|/DCIM/Camera/IMG_0001.JPG|70000||\n"
        "file=1|/DCIM/Camera/VID_0001.MP4|3000000||\n"
        "file=2|/DCIM/Camera/IMG_0002.JPG|5000||");
    const auto list = provider->list_devices().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, DeviceKind::android);
    auto s = open();
    ASSERT_TRUE(s);
    const auto storages = s->storages().value();
    ASSERT_EQ(storages.size(), 2u);
    EXPECT_EQ(storages[0].description, "Internal shared storage");
    EXPECT_EQ(storages[1].description, "SD card");
    const auto listed = items(*s).value();
    ASSERT_EQ(listed.size(), 3u);
    for (const auto& item : listed) {
        testing::RecordingSink sink;
        auto n = s->read_file(item.id, sink, make_cancel_flag(), {});
        ASSERT_TRUE(n) << item.name << ": " << n.error().text();
        ASSERT_TRUE(item.size);
        EXPECT_EQ(*n, *item.size);
        const std::string path = "/DCIM/Camera/" + item.name;
        EXPECT_EQ(sink.data, VirtualPhone::bytes(path, 0, *item.size)) << item.name;
    }
}

// A download the user cancels in the middle of a file, on a phone that keeps answering, ends
// as cancelled and leaves the phone's session as it was: the next file, and the file cancelled
// read again, arrive whole, whether the phone reads parts of files or only whole ones.
TEST_F(VirtualPhoneProvider, AFileCancelledMidwayLeavesThePhoneReadable) {
    for (const char* partial : {"partial=1", "partial=0"}) {
        SCOPED_TRACE(partial);
        start(std::string("kind=android\n") + partial +
              "\nfile=1|/DCIM/Camera/VID_0001.MP4|40000000||"
              "\nfile=1|/DCIM/Camera/IMG_0002.JPG|3000000||");
        auto s = open();
        ASSERT_TRUE(s);
        const auto listed = items(*s).value();
        ASSERT_EQ(listed.size(), 2u);
        const auto& video = listed[0].name == "VID_0001.MP4" ? listed[0] : listed[1];
        const auto& photo = listed[0].name == "VID_0001.MP4" ? listed[1] : listed[0];

        auto cancel = make_cancel_flag();
        CheckingSink cut("/DCIM/Camera/VID_0001.MP4");
        auto n = s->read_file(video.id, cut, cancel, [&](std::uint64_t so_far) {
            if (so_far > 0)
                cancel->store(true);
        });
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().kind, K::Cancelled) << n.error().text();
        EXPECT_LT(cut.received, 40000000u);
        EXPECT_TRUE(cut.same);

        for (const auto* item : {&photo, &video}) {
            CheckingSink whole("/DCIM/Camera/" + item->name);
            auto m = s->read_file(item->id, whole, make_cancel_flag(), {});
            ASSERT_TRUE(m) << item->name << ": " << m.error().text();
            EXPECT_EQ(*m, *item->size) << item->name;
            EXPECT_EQ(whole.received, *item->size) << item->name;
            EXPECT_TRUE(whole.same) << item->name;
        }
        s.reset();
        provider.reset();
    }
}

// A folder whose listing lasts several times the reply limit completes while the phone keeps
// answering; a phone that stops answering still runs into the limit. The phone stops by itself
// every 50 objects; while it waits there the test moves the clock half a reply limit on, but
// only once the listing has reported a sign of life since the last move (heard on the library's
// log, which is not listened to on every line: the first line heard after a move may be the
// library's own work on the phone's answers, and the sign is then told as the library's).
TEST_F(VirtualPhoneProvider, SlowFolderListsWhollyWhileThePhoneAnswers) {
    constexpr int kFiles = 1000, kStep = 50;
    constexpr auto kLimit = std::chrono::seconds(8);
    start("kind=android\nstall_after_objects=" + std::to_string(kStep) + "\nmany=1|/DCIM/Camera|" +
              std::to_string(kFiles) + "|1000|",
          kLimit, true);
    auto s = open();
    ASSERT_TRUE(s);
    std::atomic<int> signs{0};
    DeviceResult<std::size_t> listed = 0;
    std::thread caller([&] {
        std::size_t n = 0;
        auto r = s->list_items(make_cancel_flag(), [&](ListEvent e) {
            n += std::holds_alternative<DeviceItem>(e) ? 1 : 0;
            signs += std::holds_alternative<ListActivity>(e) ? 1 : 0;
            return false;
        });
        listed = r ? DeviceResult<std::size_t>(n) : std::unexpected(r.error());
    });
    int moved = 0, signs_at_move = 0;
    for (int stop = 1; stop * kStep < kFiles; ++stop) {
        phone->wait_for_line("stalling=1", stop);
        // Every answer sent so far has been taken: the caller waits on the phone alone.
        clock->wait_for_blocked_waiter();
        if (stop == 1 || signs.load() > signs_at_move) {
            signs_at_move = signs.load();
            clock->advance(kLimit / 2);
            ++moved;
        }
        const int next = (stop + 1) * kStep;
        phone->set("stall_after_objects=" + std::to_string(next < kFiles ? next : -1));
        phone->set("stall=0");
    }
    caller.join();
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(*listed, static_cast<std::size_t>(kFiles));
    EXPECT_GE(moved, 6) << "the listing lasted only " << moved << " half reply limits";
}

// A listing of a camera folder of 20,000 photos during which the library works in silence for
// several reply limits (the phone has answered; this computer, busy or slow, goes through what it
// sent) completes: the limit counts only while the session's thread does no work either. The phone
// then stops answering in the middle of the same folder, and that is still told within the limit.
// The library's work is the phone's port spending the session thread's processor time; the test
// moves the clock a look on only once that thread has worked since the listing last looked.
TEST_F(VirtualPhoneProvider, LibraryWorkingInSilenceIsNoStallButAStoppedPhoneIs) {
    constexpr auto kLimit = std::chrono::seconds(8);
    constexpr auto kLook = kLimit / kWorkLooks;
    constexpr std::size_t kFiles = 20000;
    for (const bool phone_stops : {false, true}) {
        SCOPED_TRACE(phone_stops ? "the phone then stops" : "the phone answers on");
        start("kind=android\nwork_after_objects=100\nmany=1|/DCIM/Camera|" +
                  std::to_string(kFiles) + "|1000|",
              kLimit, true);
        auto s = open();
        ASSERT_TRUE(s);
        DeviceResult<std::size_t> listed = 0;
        std::thread caller([&] {
            std::size_t n = 0;
            auto r = s->list_items(make_cancel_flag(), [&](ListEvent e) {
                n += std::holds_alternative<DeviceItem>(e) ? 1 : 0;
                return false;
            });
            listed = r ? DeviceResult<std::size_t>(n) : std::unexpected(r.error());
        });
        phone->wait_for_line("work=1");
        for (int look = 0; look < 3 * kWorkLooks; ++look) {
            // The listing has looked at the thread's work since the last move; two more units
            // of work put one whole unit after that look.
            clock->wait_for_blocked_waiter();
            phone->wait_for_line("worked=1", phone->count_lines("worked=1") + 2);
            clock->advance(kLook);
        }
        if (phone_stops)
            phone->set("stall_after_objects=300");
        phone->set("work=0");
        if (phone_stops) {
            phone->wait_for_line("stalling=1");
            clock->wait_for_blocked_waiter();
            clock->advance(kLimit);
        }
        caller.join();
        phone->set("stall=0");
        if (phone_stops) {
            ASSERT_FALSE(listed) << *listed << " listed from a phone that stopped answering";
            EXPECT_EQ(listed.error().kind, K::Timeout);
        } else {
            ASSERT_TRUE(listed) << listed.error().text();
            EXPECT_EQ(*listed, kFiles);
        }
        s.reset();
        provider.reset();
    }
}

// A listing the caller cancels mid-folder ends as cancelled; a phone that stopped answering
// runs into the reply limit.
TEST_F(VirtualPhoneProvider, SlowListingCanBeCancelledAndAStoppedPhoneTimesOut) {
    constexpr auto kLimit = std::chrono::seconds(8);
    start("kind=android\nstall_after_objects=50\nmany=1|/DCIM/Camera|250|1000|", kLimit, true);
    auto s = open();
    ASSERT_TRUE(s);
    auto cancel = make_cancel_flag();
    DeviceResult<std::vector<DeviceItem>> r;
    std::thread caller([&] {
        std::vector<DeviceItem> out;
        auto done = s->list_items(cancel, [&](ListEvent e) {
            if (auto* i = std::get_if<DeviceItem>(&e))
                out.push_back(*i);
            return false;
        });
        r = done ? DeviceResult<std::vector<DeviceItem>>(out) : std::unexpected(done.error());
    });
    // 50 objects into the folder the phone stops; the caller looks at the cancel once the clock
    // has moved on (a listing that ended first would be delivered whole).
    phone->wait_for_line("stalling=1");
    clock->wait_for_blocked_waiter();
    cancel->store(true);
    clock->advance(kCancelLook);
    caller.join();
    phone->set("stall=0");
    ASSERT_FALSE(r) << r->size() << " listed despite the cancel";
    EXPECT_EQ(r.error().kind, K::Cancelled);

    s.reset();
    s = open();
    ASSERT_TRUE(s);
    phone->set("stall=1");
    DeviceResult<std::vector<DeviceItem>> stalled;
    std::thread stalled_caller([&] { stalled = items(*s); });
    phone->wait_for_line("stalling=1", 2);
    clock->wait_for_blocked_waiter();
    clock->advance(kLimit);
    stalled_caller.join();
    phone->set("stall=0");
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, K::Timeout);
}

// An iPhone before "Trust this computer" is answered is locked, not failing; once trusted, a
// new session sees its storage.
TEST_F(VirtualPhoneProvider, UntrustedIphoneIsLockedUntilTrusted) {
    start("kind=iphone\ntrusted=0\nfile=1|/DCIM/100APPLE/IMG_0001.JPG|4000||");
    const auto list = provider->list_devices().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, DeviceKind::iphone);
    auto s = open();
    ASSERT_TRUE(s);
    auto locked = items(*s);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, K::Locked);

    phone->set("trusted=1");
    s.reset();
    s = open();
    ASSERT_TRUE(s);
    auto listed = items(*s);
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(0).name, "IMG_0001.JPG");
}

TEST_F(VirtualPhoneProvider, LockedPhoneShowsNoStorageUntilUnlocked) {
    start("kind=android\nlocked=1\nfile=1|/DCIM/Camera/IMG_0001.JPG|4000||");
    auto s = open();
    ASSERT_TRUE(s);
    auto locked = items(*s);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, K::Locked);
    phone->set("locked=0");
    auto listed = items(*s);
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->size(), 1u);
}

// A file reported with size 0 has an unknown length: it is not listed with a size, and what
// cannot be confirmed whole is a failure, never an empty file.
TEST_F(VirtualPhoneProvider, ZeroSizeMeansUnknownAndNothingUnconfirmedIsDelivered) {
    start("kind=android\nfile=1|/DCIM/Camera/IMG_0001.JPG|5000|zero|");
    auto s = open();
    ASSERT_TRUE(s);
    const auto listed = items(*s).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size, std::nullopt);
    testing::RecordingSink sink;
    auto n = s->read_file(listed[0].id, sink, make_cancel_flag(), {});
    EXPECT_FALSE(n) << "delivered " << *n << " bytes of a file of unknown length";
}

// A video over 4 GiB: where the phone's property list gives its length it arrives whole
// through the whole-object read; where libgphoto2 only knows 0xFFFFFFFF (a model it flags
// with broken property lists) and stops there, the file fails instead of arriving cut.
TEST_F(VirtualPhoneProvider, VideosOver4GiBArriveWholeOrFail) {
    const std::string path = "/DCIM/Camera/VID_0001.MP4";
    for (const std::string kind : {"android", "android-broken-proplist"}) {
        SCOPED_TRACE(kind);
        provider.reset();
        start("kind=" + kind + "\nfile=1|" + path + "|" + std::to_string(kOver4GiB) + "||");
        auto s = open();
        ASSERT_TRUE(s);
        const auto listed = items(*s).value();
        ASSERT_EQ(listed.size(), 1u);
        CheckingSink sink(path);
        auto n = s->read_file(listed[0].id, sink, make_cancel_flag(), {});
        if (kind == "android") {
            EXPECT_EQ(listed[0].size, kOver4GiB);
            ASSERT_TRUE(n) << n.error().text();
            EXPECT_EQ(*n, kOver4GiB);
            EXPECT_EQ(sink.received, kOver4GiB);
            EXPECT_TRUE(sink.same);
        } else {
            EXPECT_EQ(listed[0].size, std::nullopt);
            ASSERT_FALSE(n) << "arrived as " << *n << " bytes";
            EXPECT_EQ(n.error().kind, K::Other);
            EXPECT_EQ(n.error().code, pd::as_unsigned(pd::hr::handle_eof));
        }
    }
}

// Unplugged mid-file, then plugged back at another USB address: the read fails as a
// disconnection, the phone leaves the list and comes back, and reads again.
TEST_F(VirtualPhoneProvider, UnpluggedMidFileAndPluggedBackElsewhere) {
    start("kind=android\nfile=1|/DCIM/Camera/VID_0001.MP4|3000000||\nunplug_after=1000000");
    auto s = open();
    ASSERT_TRUE(s);
    const auto listed = items(*s).value();
    ASSERT_EQ(listed.size(), 1u);
    testing::RecordingSink sink;
    auto n = s->read_file(listed[0].id, sink, make_cancel_flag(), {});
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, K::Disconnected);
    s.reset();
    EXPECT_TRUE(provider->list_devices().value().empty());

    phone->set("unplug_after=-1\naddress=250,002\npresent=1");
    s = open();
    ASSERT_TRUE(s);
    const auto again = items(*s).value();
    ASSERT_EQ(again.size(), 1u);
    CheckingSink whole("/DCIM/Camera/VID_0001.MP4");
    auto m = s->read_file(again[0].id, whole, make_cancel_flag(), {});
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(*m, 3000000u);
    EXPECT_TRUE(whole.same);
}

// Deletion is offered only where a storage allows it.
TEST_F(VirtualPhoneProvider, DeleteCapabilityFollowsTheStoragesAccess) {
    for (const bool read_only : {false, true}) {
        start(std::string("kind=android\nread_only=") + (read_only ? "1" : "0") +
              "\nfile=1|/DCIM/Camera/IMG_0001.JPG|4000||");
        auto s = open();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->capabilities().canDelete, !read_only);
        s.reset();
        provider.reset();
    }
}

// libgphoto2 reports a refused deletion as done; the phone has the last word, also a phone that
// cannot read part of a file (whose driver is then asked for that file's information).
TEST_F(VirtualPhoneProvider, DeletionIsReportedOnlyWhenThePhoneConfirmsIt) {
    for (const char* partial : {"partial=1", "partial=0"}) {
        SCOPED_TRACE(partial);
        start(std::string("kind=android\nrefuse_delete=1\n") + partial +
              "\nfile=1|/DCIM/Camera/IMG_0001.JPG|4000||\nfile=1|/DCIM/Camera/IMG_0002.JPG|4000||");
        auto s = open();
        ASSERT_TRUE(s);
        const auto listed = items(*s).value();
        ASSERT_EQ(listed.size(), 2u);
        const auto refused = s->delete_item(listed[0].id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, DeviceErrorKind::AccessDenied);
        EXPECT_FALSE(phone->deleted(1, "/DCIM/Camera/" + listed[0].name));
        // Listed again: the refused file is still there.
        EXPECT_EQ(items(*s).value().size(), 2u);

        phone->set("refuse_delete=0");
        auto done = s->delete_item(listed[1].id);
        ASSERT_TRUE(done) << done.error().text();
        EXPECT_FALSE(done->name_still_listed);
        EXPECT_TRUE(phone->deleted(1, "/DCIM/Camera/" + listed[1].name));
        EXPECT_EQ(items(*s).value().size(), 1u);
        s.reset();
        provider.reset();
    }
}

// libgphoto2 shows one file of a name in a folder: once the listed one of two is deleted, the
// deletion says that the other now shows there, so that the folder is listed again.
TEST_F(VirtualPhoneProvider, DeletingOneOfTwoFilesOfOneNameSaysTheOtherNowShows) {
    for (const char* partial : {"partial=1", "partial=0"}) {
        SCOPED_TRACE(partial);
        start(std::string("kind=android\n") + partial + "\n" +
              vphone::raw_file_line(1, 2000, {"DCIM", "twin.jpg"}) + "\n" +
              vphone::raw_file_line(1, 3000, {"DCIM", "twin.jpg"}));
        auto s = open();
        ASSERT_TRUE(s);
        const auto listed = items(*s).value();
        ASSERT_EQ(listed.size(), 1u);
        auto done = s->delete_item(listed[0].id);
        ASSERT_TRUE(done) << done.error().text();
        EXPECT_TRUE(done->name_still_listed);
        EXPECT_EQ(items(*s).value().size(), 1u);
        s.reset();
        provider.reset();
    }
}

}  // namespace
}  // namespace qvx::device
