/*
 * Drives a device session against a simulated device, from listing through transfers to deletion.
 * A test describes storages and objects in the fixture, opens a session through the provider, and
 * then scripts faults on the backend to make chosen device calls fail or hang. Listings are
 * flattened into strings so that order and content are compared in one step. Time-outs run on a
 * simulated clock: a test first waits until the session's caller is waiting or the device call
 * hangs, and then advances the clock, since advancing too early would miss the wait it is meant to
 * end.
 */
#include "qvx-device/wpd/wpd_session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include "qvx-device/testing/sim_device.hpp"
#include "qvx-device/testing/test_sinks.hpp"
#include "qvx-device/wpd/transfer.hpp"

namespace qvx::device {
namespace {

using namespace std::chrono_literals;
using pd::PropertyKey;
using pd::sim::Call;
using pd::sim::DeviceFixture;
using pd::sim::Fault;
using testing::kSimAndroidId;
using testing::RecordingSink;
using K = DeviceErrorKind;

// The fixture is handed to the backend in `open()`, so objects and storages are described before
// that call, while faults can be added before or after it.
struct WpdSessionTest : ::testing::Test {
    testing::SimProvider sim;
    DeviceFixture fx;

    WpdSessionTest() { fx.id = kSimAndroidId; }

    // Gives null after recording a test failure when the device does not open. A fault meant for
    // the opening itself has to be on the backend before this call.
    std::unique_ptr<DeviceSession> open() {
        sim.backend->add_device(fx);
        sim.start();
        auto s = sim.provider->open_device(kSimAndroidId);
        EXPECT_TRUE(s) << (s ? "" : s.error().text());
        return s ? std::move(*s) : nullptr;
    }

    static std::vector<std::string> events(DeviceSession& s, ListSummary* summary = nullptr,
                                           DeviceResult<ListSummary>* result = nullptr) {
        std::vector<std::string> out;
        auto r = s.list_items(make_cancel_flag(), [&](ListEvent e) {
            if (auto* f = std::get_if<FolderEvent>(&e))
                out.push_back("F " + f->path);
            else
                out.push_back("I " + std::get<DeviceItem>(e).folder + "|" +
                              std::get<DeviceItem>(e).name);
            // False asks the listing to go on; true would stop it.
            return false;
        });
        if (summary && r)
            *summary = *r;
        if (result)
            *result = r;
        else
            EXPECT_TRUE(r) << r.error().text();
        return out;
    }
};

using WpdListing = WpdSessionTest;

TEST_F(WpdListing, OneStorageInFolderOrder) {
    fx.storage("s1", "Internal shared storage");
    // The tree is given out of order and mixes in entries the listing leaves out: dot names, the
    // `data` and `obb` folders under Android, and the file directly in Android.
    testing::add_tree(fx, "s1",
                      {{"root.jpg", "r"},
                       {"Music/m.mp3", "m"},
                       {"DCIM/Camera/b.jpg", "b"},
                       {"DCIM/Camera/a.jpg", "a"},
                       {"DCIM/Screens/s.png", "s"},
                       {"DCIM/Camera/Deep/d.jpg", "d"},
                       {"Zeta/z.jpg", "z"},
                       {"Android/readme.txt", "x"},
                       {"Android/media/com.app/v.mp4", "v"},
                       {"Android/data/com.app/cache.bin", "c"},
                       {"Android/obb/o.obb", "o"},
                       {"Download/f.pdf", "f"},
                       {".hidden/h.jpg", "h"},
                       {"DCIM/.thumb.jpg", "t"}});
    auto s = open();
    ListSummary sum;
    // Files at the root come first. DCIM, Download and Music go ahead of Android and Zeta, so the
    // order is not plainly alphabetical. Inside DCIM it goes level by level: Camera and Screens
    // both come before Camera/Deep. Files within a folder are sorted by name, a.jpg before b.jpg
    // although it was added later.
    const std::vector<std::string> expected = {"I |root.jpg",  //
                                               "F DCIM",
                                               "F DCIM/Camera",
                                               "I DCIM/Camera|a.jpg",
                                               "I DCIM/Camera|b.jpg",
                                               "F DCIM/Screens",
                                               "I DCIM/Screens|s.png",
                                               "F DCIM/Camera/Deep",
                                               "I DCIM/Camera/Deep|d.jpg",  //
                                               "F Download",
                                               "I Download|f.pdf",  //
                                               "F Music",
                                               "I Music|m.mp3",  //
                                               "F Android",
                                               "F Android/media",
                                               "F Android/media/com.app",
                                               "I Android/media/com.app|v.mp4",
                                               "F Zeta",
                                               "I Zeta|z.jpg"};
    EXPECT_EQ(events(*s, &sum), expected);
    // Folders: .hidden, Android, DCIM, Download, Music, Zeta, Camera, Screens, Deep, data,
    // media, obb, com.app (under media).
    EXPECT_EQ(sum, (ListSummary{9, 13, 0, 0, false}));
}

// With more than one storage, each path starts with its storage's name; with a single one, as in
// the test before, there is no prefix.
TEST_F(WpdListing, SeveralStoragesGetPrefixes) {
    fx.storage("s1", "Internal");
    // A blank name falls back to the second one given, "Card"; the storage after it has neither
    // and is named by its position, "Storage 3".
    fx.storage("s2", " ", "Card");
    fx.storage("s3", std::nullopt);
    fx.storage("s4", "bad/name:");
    // A plain folder next to the storages must count neither as a storage in the summary of
    // storages nor as a prefix in the listing.
    fx.folder(std::string(pd::kDeviceObjectId), "notastorage", "Other");
    testing::add_tree(fx, "s1", {{"DCIM/a.jpg", "a"}, {"top.jpg", "t"}});
    testing::add_tree(fx, "s2", {{"DCIM/b.jpg", "b"}});
    testing::add_tree(fx, "s3", {{"c.jpg", "c"}});
    testing::add_tree(fx, "s4", {{"d.jpg", "d"}});
    auto s = open();
    EXPECT_EQ(events(*s),
              (std::vector<std::string>{"I Internal|top.jpg", "F Internal/DCIM",
                                        "I Internal/DCIM|a.jpg", "F Card/DCIM", "I Card/DCIM|b.jpg",
                                        "I Storage 3|c.jpg", "I bad_name_|d.jpg"}));
    // The storage list keeps "bad/name:" as the device gave it. In listing paths it becomes
    // "bad_name_", since a slash inside a prefix would read as one more folder level.
    EXPECT_EQ(
        s->storages(),
        (std::vector<StorageInfo>{
            {"Internal", {}, {}}, {"Card", {}, {}}, {"Storage 3", {}, {}}, {"bad/name:", {}, {}}}));
}

// A device that shows no storage makes a listing fail as locked, so that the caller does not take
// it for an empty device. Asking for the storages still succeeds, with an empty list.
TEST_F(WpdListing, NoStorageIsLocked) {
    auto s = open();
    DeviceResult<ListSummary> r;
    events(*s, nullptr, &r);
    EXPECT_EQ(r.error(), DeviceError::of(K::Locked));
    EXPECT_EQ(s->storages(), std::vector<StorageInfo>{});
}

TEST_F(WpdListing, ItemFields) {
    fx.storage("s1", "Internal", {}, 64'000'000'000, 1'000);
    // The object name and the original file name differ on purpose: the item must carry the
    // original one.
    auto& f = fx.file("s1", "o1", "IMG_1.JPG", "data");
    f.values.set(PropertyKey::OriginalFileName, "IMG_0001.JPG");
    // This time type counts 100-nanosecond steps from 1601. The first number is the distance to
    // 1970 and the second is 1,700,000,000 seconds at ten million steps each, so the item must
    // show Unix time 1,700,000,000.
    f.values.set(PropertyKey::DateCreated,
                 pd::FileTime{116444736000000000ull + 1'700'000'000ull * 10'000'000});
    // An OLE date counts days, and day 25569 is 1970-01-01. One day more gives 86400 seconds in
    // Unix time.
    f.values.set(PropertyKey::DateModified, pd::OleDate{25569.0 + 1.0});  // 1970-01-02
    f.values.set(PropertyKey::Format, pd::format_guid(0x3801));
    auto& g = fx.file("s1", "o2", "x.bin", "data");
    // The largest 32-bit value is read as "size not known", not as a file of 4 GiB less one byte.
    // Likewise the zero date set next gives no creation time.
    g.values.set(PropertyKey::Size, std::uint64_t{0xFFFFFFFF});
    g.values.set(PropertyKey::DateCreated, pd::OleDate{0.0});
    g.values.erase(PropertyKey::OriginalFileName);
    auto& h = fx.file("s1", "o3", "y.bin", "");
    h.values.set(PropertyKey::OriginalFileName, "  ");  // blank: the object name is used
    auto s = open();
    std::vector<DeviceItem> items;
    ASSERT_TRUE(s->list_items(make_cancel_flag(), [&](ListEvent e) {
        // `std::get` throws on a folder event, which is fine here: the files lie at the root of a
        // single storage, so no folder is announced.
        items.push_back(std::get<DeviceItem>(e));
        return false;
    }));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "o1");
    EXPECT_EQ(items[0].name, "IMG_0001.JPG");
    EXPECT_EQ(items[0].folder, "");
    EXPECT_EQ(items[0].size, 4u);
    EXPECT_EQ(items[0].created, DateTime::from_unix(1'700'000'000));
    EXPECT_EQ(items[0].modified, DateTime::from_unix(86400));
    EXPECT_EQ(items[0].format, 0x3801);
    EXPECT_EQ(items[1].name, "x.bin");
    EXPECT_EQ(items[1].size, std::nullopt);
    EXPECT_EQ(items[1].created, std::nullopt);
    EXPECT_EQ(items[1].format, std::nullopt);
    EXPECT_EQ(items[2].name, "y.bin");
    EXPECT_EQ(s->storages(), (std::vector<StorageInfo>{{"Internal", 64'000'000'000, 1'000}}));
}

// Failures that concern one object are counted and passed over, and the listing still succeeds.
// `skipped` counts what could not be read; `invalidNames` counts files without a usable name.
TEST_F(WpdListing, FailuresCountedOrEndingTheListing) {
    fx.storage("s1", "Internal");
    testing::add_tree(fx, "s1",
                      {{"A/a.jpg", "a"}, {"B/b.jpg", "b"}, {"C/c.jpg", "c"}, {"C/d.jpg", "d"}});
    auto& nameless = fx.file("s1", "nameless", "n", "");
    // Both names have to go, since either one alone would still name the file.
    nameless.values.erase(PropertyKey::ObjectName);
    nameless.values.erase(PropertyKey::OriginalFileName);
    fx.file("s1", "bad", "\x01\x02", "");
    fx.file("s1/d:C", "s1/o:A/a.jpg", "a.jpg", "a");  // the same object reached twice
    auto s = open();
    sim.backend->add_fault(
        Fault{.call = Call::EnumObjects, .target = "s1/d:A", .code = pd::hr::not_found});
    // A general failure while reading one file's properties costs that file alone. The same code
    // while enumerating a folder ends the listing, as a later test shows.
    sim.backend->add_fault(
        Fault{.call = Call::GetValues, .target = "s1/o:C/c.jpg", .code = pd::hr::fail});
    ListSummary sum;
    // A cannot be enumerated, so the copy of a.jpg under C is the one delivered.
    EXPECT_EQ(events(*s, &sum), (std::vector<std::string>{"F A", "F B", "I B|b.jpg", "F C",
                                                          "I C|d.jpg", "I C|a.jpg"}));
    EXPECT_EQ(sum.skipped, 2u);       // folder A once, c.jpg
    EXPECT_EQ(sum.invalidNames, 2u);  // the nameless file, the name sanitizing rejects
    EXPECT_EQ(sum.items, 3u);
}

// Objects are told apart by id, not by path: the same id under A and B is delivered at the place
// reached first, which is A. The failure test above shows the other side, where A cannot be read
// and the later copy counts.
TEST_F(WpdListing, ObjectReachedTwiceIsDeliveredOnce) {
    fx.storage("s1", "Internal");
    testing::add_tree(fx, "s1", {{"A/a.jpg", "a"}, {"B/b.jpg", "b"}});
    fx.file("s1/d:B", "s1/o:A/a.jpg", "a.jpg", "a");
    auto s = open();
    EXPECT_EQ(events(*s), (std::vector<std::string>{"F A", "I A|a.jpg", "F B", "I B|b.jpg"}));
}

TEST_F(WpdListing, AccessDeniedOrDisconnectionEndsTheListing) {
    fx.storage("s1", "Internal");
    testing::add_tree(fx, "s1", {{"A/a.jpg", "a"}, {"B/b.jpg", "b"}});
    auto s = open();
    // Spent after one use, so the next listing on the same session meets just the fault added for
    // it. Refused access reads as a locked device here, whereas a refused file read is reported as
    // `AccessDenied`.
    sim.backend->add_fault(Fault{
        .call = Call::EnumObjects, .target = "s1/d:B", .code = pd::hr::access_denied, .times = 1});
    DeviceResult<ListSummary> r;
    // What was found before the failure still reaches the caller, ahead of the error.
    EXPECT_EQ(events(*s, nullptr, &r), (std::vector<std::string>{"F A", "I A|a.jpg", "F B"}));
    EXPECT_EQ(r.error(), DeviceError::of(K::Locked));
    // A removed device ends the listing even when it shows up in the properties of a single file,
    // unlike the general failure that merely skips that file.
    sim.backend->add_fault(Fault{.call = Call::GetValues,
                                 .target = "s1/o:A/a.jpg",
                                 .code = pd::hr::device_removed,
                                 .times = 1});
    events(*s, nullptr, &r);
    EXPECT_EQ(r.error(), DeviceError::of(K::Disconnected));
    sim.backend->add_fault(Fault{.call = Call::EnumObjects,
                                 .target = std::string(pd::kDeviceObjectId),
                                 .code = pd::hr::busy,
                                 .times = 1});
    events(*s, nullptr, &r);
    EXPECT_EQ(r.error(), DeviceError::of(K::Busy));  // the storage list itself failed
}

// A folder the device refuses to list (a general failure, an unsupported call, a failing Next)
// ends the listing with that failure: a list without that folder's files would look complete.
// Only a folder that is gone by now is passed over.
TEST_F(WpdListing, AFolderTheDeviceRefusesToListEndsTheListing) {
    fx.storage("s1", "Internal");
    testing::add_tree(fx, "s1", {{"A/a.jpg", "a"}, {"B/b.jpg", "b"}});
    auto s = open();
    // One refusal of folder B: the device call that fails, its code, and the error kind the
    // listing must end with.
    struct Case {
        Call call;
        pd::HResult code;
        DeviceErrorKind kind;
    };
    // In the third case the device itself answers with a time-out code. That ends the listing but
    // does not make the session stuck, as the next case still gets its own answer.
    const Case cases[] = {
        {Call::EnumObjects, pd::hr::fail, K::Other},
        {Call::EnumObjects, pd::hr::not_supported, K::Unsupported},
        {Call::EnumObjects, pd::hr::timeout, K::Timeout},
        {Call::EnumNext, pd::hr::invalid_arg, K::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        sim.backend->add_fault(
            Fault{.call = c.call, .target = "s1/d:B", .code = c.code, .times = 1});
        DeviceResult<ListSummary> r;
        // B is announced before its contents are asked for, so its folder event is there although
        // its files are not.
        EXPECT_EQ(events(*s, nullptr, &r), (std::vector<std::string>{"F A", "I A|a.jpg", "F B"}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
    }
    // A folder that has vanished is the exception: it has been announced, gives no files, counts
    // as one skipped, and the listing goes on to B and succeeds.
    sim.backend->add_fault(Fault{
        .call = Call::EnumObjects, .target = "s1/d:A", .code = pd::hr::not_found, .times = 1});
    ListSummary sum;
    EXPECT_EQ(events(*s, &sum), (std::vector<std::string>{"F A", "F B", "I B|b.jpg"}));
    EXPECT_EQ(sum.skipped, 1u);
}

// A phone's camera folder can hold tens of thousands of photos: the listing reads the folder's
// ids a batch at a time, each batch's files read before the next batch is asked for, and a
// failure of a later batch still delivers what the folder gave before it, ahead of the failure.
TEST_F(WpdListing, AFolderIsReadABatchAtATime) {
    fx.storage("s1", "Internal");
    std::map<std::string, std::string> tree = {{"B/b.jpg", "b"}};
    // Seventy files make one full batch of 64 and a second one of 6. The two-digit numbers keep
    // name order equal to number order, so the expected list can be built by counting.
    for (int i = 0; i < 70; ++i)
        tree.emplace(fmt::format("A/a{:02}.jpg", i), "a");
    testing::add_tree(fx, "s1", tree);
    auto s = open();
    // `after = 1` lets the first request for ids through and fails the second, so a00 to a63
    // arrive and a64 to a69 do not. Folder B is not reached at all.
    sim.backend->add_fault(Fault{.call = Call::EnumNext,
                                 .target = "s1/d:A",
                                 .code = pd::hr::invalid_arg,
                                 .times = 1,
                                 .after = 1});
    DeviceResult<ListSummary> r;
    const auto got = events(*s, nullptr, &r);
    std::vector<std::string> expected = {"F A"};
    for (int i = 0; i < 64; ++i)
        expected.push_back(fmt::format("I A|a{:02}.jpg", i));
    EXPECT_EQ(got, expected);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::Other);

    // The folder's first file was read before its second batch was asked for.
    const auto calls = sim.backend->calls();
    // Position of the nth matching call in the log, counted from zero. `nth` goes down on matches
    // alone, because the conditions before it short-circuit. With no match the result is the log's
    // length, which is past every real position.
    const auto at = [&](Call call, std::string_view target, int nth) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].call == call && calls[i].target == target && nth-- == 0)
                return i;
        return calls.size();
    };
    EXPECT_LT(at(Call::GetValues, "s1/o:A/a00.jpg", 0), at(Call::EnumNext, "s1/d:A", 1));
    // Without this check the one above could pass for the wrong reason: a second request that
    // never happened would also sort after the file's read.
    EXPECT_LT(at(Call::EnumNext, "s1/d:A", 1), calls.size());
}

TEST_F(WpdListing, StopCancelAndPerMessageLimit) {
    fx.storage("s1", "Internal");
    testing::add_tree(fx, "s1", {{"a.jpg", "a"}, {"b.jpg", "b"}, {"DCIM/c.jpg", "c"}});
    auto s = open();
    int calls = 0;
    // A stop asked for by the callback is a success with `stopped` set, and no further event is
    // delivered after the one that returned true.
    auto stopped = s->list_items(make_cancel_flag(), [&](ListEvent) { return ++calls == 1; });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(calls, 1);

    auto cancel = make_cancel_flag();
    // A flag set before the call ends the listing with an error, in contrast to the stop above.
    cancel->store(true);
    EXPECT_EQ(s->list_items(cancel, [](ListEvent) { return false; }).error(),
              DeviceError::of(K::Cancelled));

    // The limit counts per message: 100 s between messages never trips it.
    auto slow = s->list_items(make_cancel_flag(), [&](ListEvent) {
        // The listing has four messages, the three files and the folder DCIM, so the clock moves
        // 400 s in all. That is far more than the 120 s of silence that time out a hung device in
        // the next test.
        sim.clock->advance(100s);
        return false;
    });
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->items, 3u);
    // An empty callback is allowed; the listing then runs to its end.
    EXPECT_FALSE(s->list_items(make_cancel_flag(), {}).value().stopped);
}

TEST_F(WpdListing, HungDeviceTimesOutAndTheSessionStaysStuck) {
    fx.storage("s1", "Internal");
    testing::add_tree(fx, "s1", {{"a.jpg", "a"}, {"DCIM/c.jpg", "c"}});
    auto s = open();
    // Only the folder's enumeration hangs, so a.jpg and the folder event still reach the caller.
    sim.backend->add_fault(
        Fault{.call = Call::EnumObjects, .target = "s1/d:DCIM", .code = pd::hr::ok, .hang = true});
    // The folder event is the last message before the hang: the next wait the caller begins
    // after it is the one that can only end by running out of time.
    std::promise<std::size_t> waits_at_folder;
    auto pending = std::async(std::launch::async, [&] {
        return s->list_items(make_cancel_flag(), [&](ListEvent e) {
            // The promise can be set just once, which holds because the tree has a single folder.
            if (std::holds_alternative<FolderEvent>(e))
                waits_at_folder.set_value(sim.clock->waits_begun());
            return false;
        });
    });
    // If n waits had begun at the folder event, this holds the test until wait n+1 has begun.
    // Advancing the clock earlier would use up the time before that wait started, and it would
    // then never end.
    sim.clock->wait_for_waiters(waits_at_folder.get_future().get() + 1);
    sim.clock->advance(120s);
    EXPECT_EQ(pending.get().error(), DeviceError::of(K::Timeout));
    auto* wpd = dynamic_cast<WpdSession*>(s.get());
    ASSERT_NE(wpd, nullptr);
    EXPECT_TRUE(wpd->stuck());
    // The clock is not moved again: these calls have to fail by themselves because the session is
    // stuck, not after another wait.
    EXPECT_EQ(s->storages().error(), DeviceError::of(K::Timeout));
    RecordingSink sink;
    EXPECT_EQ(s->read_file("s1/o:a.jpg", sink, make_cancel_flag(), {}).error(),
              DeviceError::of(K::Timeout));
    EXPECT_EQ(s->delete_item("s1/o:a.jpg").error(), DeviceError::of(K::Timeout));
    EXPECT_EQ(s->thumbnail("s1/o:a.jpg").error(), DeviceError::of(K::Timeout));
    s.reset();  // returns at once
    // A new session of the same device has its own thread.
    auto again = sim.provider->open_device(kSimAndroidId);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->storages()->size(), 1u);
    // The first session's thread still sits in its hanging call; letting it go allows that thread
    // to end.
    sim.backend->release_hangs();
}

// The limit measures the device's silence: a file found 100 s after the folder started reaches
// the caller at once, so a further 30 s of silence from the device is no time-out.
TEST_F(WpdListing, AFileFoundAfterALongSilenceIsHandedOverBeforeTheNextOne) {
    fx.storage("s1", "Internal");
    testing::add_tree(fx, "s1", {{"DCIM/a.jpg", "a"}, {"DCIM/b.jpg", "b"}});
    auto s = open();
    // Both property reads hang, one after the other, so that the test decides how long the device
    // is silent before each file.
    sim.backend->add_fault(Fault{
        .call = Call::GetValues, .target = "s1/o:DCIM/a.jpg", .code = pd::hr::ok, .hang = true});
    sim.backend->add_fault(Fault{
        .call = Call::GetValues, .target = "s1/o:DCIM/b.jpg", .code = pd::hr::ok, .hang = true});
    std::promise<void> got_a;
    auto pending = std::async(std::launch::async, [&] {
        return s->list_items(make_cancel_flag(), [&](ListEvent e) {
            // The null check skips the folder event, which comes through the same callback.
            if (auto* item = std::get_if<DeviceItem>(&e); item && item->name == "a.jpg")
                got_a.set_value();
            return false;
        });
    });
    sim.backend->wait_hanging(1);  // a's properties
    sim.clock->advance(100s);
    // Frees the call hanging now and leaves the fault for b.jpg in force.
    sim.backend->release_current_hangs();
    // The count includes hangs already released: a.jpg's was the first, so two means that b.jpg's
    // has begun.
    sim.backend->wait_hanging(2);  // b's properties
    auto a_arrived = got_a.get_future();
    // A guard against a test that would hang, not a timing: a arrives long before.
    ASSERT_EQ(a_arrived.wait_for(60s), std::future_status::ready);
    // Counted from the start of the folder this makes 130 s, beyond the limit of 120 s. Counted
    // from the arrival of a.jpg it is 30 s, so the listing must succeed.
    sim.clock->advance(30s);
    sim.backend->release_hangs();
    auto listed = pending.get();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->items, 2u);
}

using WpdTransfer = WpdSessionTest;

TEST_F(WpdTransfer, ChunksOfFourMebibytes) {
    fx.storage("s1", "Internal");
    fx.file("s1", "empty", "e.bin", "");
    // Exactly one chunk long, to show that the end of the file adds no empty chunk and no second
    // progress call.
    fx.file("s1", "exact", "x.bin", std::string(kReadChunk, 'x'));
    fx.file("s1", "ten", "t.bin", std::string(10 * 1024 * 1024, 't'));
    auto s = open();
    struct Case {
        std::string id;
        std::vector<std::uint64_t> progress;
    };
    // Progress gives running totals, not chunk sizes: 10 MiB is 10,485,760 bytes, reported as one
    // chunk, two chunks, and then the total with the last 2,097,152 bytes. The empty file reports
    // nothing and returns 0.
    for (const auto& c : std::vector<Case>{
             {"empty", {}}, {"exact", {4194304}}, {"ten", {4194304, 8388608, 10485760}}}) {
        RecordingSink sink;
        std::vector<std::uint64_t> progress;
        auto n = s->read_file(c.id, sink, make_cancel_flag(),
                              [&](std::uint64_t d) { progress.push_back(d); });
        EXPECT_EQ(n, c.progress.empty() ? 0 : c.progress.back()) << c.id;
        EXPECT_EQ(progress, c.progress) << c.id;
        EXPECT_EQ(sink.data.size(), n.value_or(0));
    }
}

TEST_F(WpdTransfer, ShortReadsAndFailures) {
    fx.storage("s1", "Internal");
    fx.file("s1", "f", "f.bin", "0123456789");
    // The device hands out at most 4 bytes per read. A short read is passed on as it is and does
    // not count as the end of the file, so 10 bytes arrive as writes of 4, 4 and 2.
    fx.max_read = 4;
    auto s = open();
    RecordingSink sink;
    EXPECT_EQ(s->read_file("f", sink, make_cancel_flag(), {}), 10u);
    EXPECT_EQ(sink.sizes, (std::vector<std::size_t>{4, 4, 2}));

    struct Case {
        Fault fault;
        DeviceError error;
    };
    // Each fault works once and names no object, so it hits the next read of the file. In the
    // second case the call succeeds but gives no stream, which must read as `NotFound` and not be
    // used as a stream.
    const std::vector<Case> cases = {
        {Fault{.call = Call::GetStream, .code = pd::hr::access_denied, .times = 1},
         DeviceError::of(K::AccessDenied)},
        {Fault{.call = Call::GetStream, .code = pd::hr::ok, .null_result = true, .times = 1},
         DeviceError::of(K::NotFound)},
        // An unmapped code keeps what the device layer said of it (for the logs).
        {Fault{.call = Call::StreamRead,
               .code = pd::hr::invalid_arg,
               .info = pd::ErrorInfo{"libgphoto2: Bad parameters (-2)", ""},
               .times = 1},
         DeviceError::other(0x80070057, "libgphoto2: Bad parameters (-2)")},
        {Fault{.call = Call::StreamRead, .code = pd::hr::device_not_connected, .times = 1},
         DeviceError::of(K::Disconnected)},
    };
    // One session goes through all the cases, so a failed read must leave it fit for the next one.
    for (const auto& c : cases) {
        sim.backend->add_fault(c.fault);
        RecordingSink failed;
        EXPECT_EQ(s->read_file("f", failed, make_cancel_flag(), {}).error(), c.error)
            << pd::sim::call_name(c.fault.call);
    }
    EXPECT_EQ(s->read_file("missing", sink, make_cancel_flag(), {}).error().kind, K::NotFound);
}

TEST_F(WpdTransfer, SinkFailureAndCancel) {
    fx.storage("s1", "Internal");
    // Six chunks: with at most two queued, a flag set while the first chunk is written is seen
    // before the last one is handed over.
    fx.file("s1", "f", "f.bin", std::string(6 * kReadChunk, 'f'));
    auto s = open();
    // This sink takes the first write and fails the second with "no space".
    RecordingSink failing(2);
    int progress_calls = 0;
    auto r =
        s->read_file("f", failing, make_cancel_flag(), [&](std::uint64_t) { ++progress_calls; });
    EXPECT_EQ(r.error().kind, K::Io);
    EXPECT_EQ(r.error().io_kind, std::errc::no_space_on_device);
    EXPECT_EQ(failing.data.size(), kReadChunk);
    // Progress is reported for written chunks alone: the chunk the sink refused must not be
    // counted.
    EXPECT_EQ(progress_calls, 1);

    auto cancel = make_cancel_flag();
    RecordingSink sink;
    std::uint64_t last = 0;
    // The flag is set from inside the progress callback, during the read that it cancels.
    auto c = s->read_file("f", sink, cancel, [&](std::uint64_t d) {
        last = d;
        cancel->store(true);
    });
    EXPECT_EQ(c.error(), DeviceError::of(K::Cancelled));
    EXPECT_GE(sink.data.size(), kReadChunk);  // chunks queued before the flag was seen
    EXPECT_LE(sink.data.size(), 4 * kReadChunk);
    // The last total reported equals what the sink holds, so chunks written after the flag was set
    // are still reported.
    EXPECT_EQ(sink.data.size(), last);

    cancel = make_cancel_flag();
    cancel->store(true);
    RecordingSink none;
    // With the flag set beforehand, the sink must not receive a single byte.
    EXPECT_EQ(s->read_file("f", none, cancel, {}).error(), DeviceError::of(K::Cancelled));
    EXPECT_TRUE(none.data.empty());
}

// The device thread writes a file's bytes into the sink while the caller waits, and stops
// the moment the caller has gone: a read cancelled while the device hangs returns at once, and
// what the device sends after that never reaches the sink the caller has taken back.
TEST_F(WpdTransfer, TheSinkIsWrittenOnlyWhileTheReadRuns) {
    fx.storage("s1", "Internal");
    fx.file("s1", "f", "f.bin", std::string(3 * kReadChunk, 'f'));
    fx.file("s1", "g", "g.bin", "gg");
    auto s = open();
    // Does nothing but use up the first read: faults for the same call are taken in the order they
    // were added, so the hang that follows strikes the second read.
    sim.backend->add_fault(Fault{.call = Call::StreamRead, .code = pd::hr::ok, .times = 1});
    sim.backend->add_fault(
        Fault{.call = Call::StreamRead, .code = pd::hr::ok, .hang = true, .times = 1});
    RecordingSink sink;
    // Atomic, as the device thread reads it inside the sink while this thread sets it.
    std::atomic<bool> returned{false};
    std::atomic<int> late_writes{0};
    // Passes the bytes on and counts writes that come after `read_file` has returned, when the
    // sink belongs to the caller again.
    struct WatchedSink final : ByteSink {
        RecordingSink& inner;
        std::atomic<bool>& returned;
        std::atomic<int>& late;
        WatchedSink(RecordingSink& i, std::atomic<bool>& r, std::atomic<int>& l)
            : inner(i), returned(r), late(l) {}
        std::error_code write_all(std::span<const std::uint8_t> bytes) override {
            if (returned.load())
                ++late;
            return inner.write_all(bytes);
        }
    } watched(sink, returned, late_writes);
    auto cancel = make_cancel_flag();
    auto r = s->read_file("f", watched, cancel, [&](std::uint64_t) {
        // Waiting for the hang before cancelling makes sure that exactly one chunk was written and
        // that the device is in the middle of a call when the caller leaves.
        sim.backend->wait_hanging(1);  // the device thread is stuck in the next read
        cancel->store(true);
    });
    returned = true;
    EXPECT_EQ(r.error(), DeviceError::of(K::Cancelled));
    EXPECT_EQ(sink.data.size(), kReadChunk);
    sim.backend->release_hangs();  // the device goes on sending
    RecordingSink next;            // runs once the cancelled read's job has ended
    EXPECT_EQ(s->read_file("g", next, make_cancel_flag(), {}), 2u);
    // This is final because jobs run in posting order: once g has been read, the cancelled job can
    // write no more.
    EXPECT_EQ(late_writes.load(), 0);
    // Also covers a late write that slipped in between the return of the read and the setting of
    // `returned`, which the counter would miss.
    EXPECT_EQ(sink.data.size(), kReadChunk);
}

TEST_F(WpdTransfer, DeviceThatDropsMidFileIsDisconnected) {
    fx.storage("s1", "Internal");
    fx.file("s1", "f", "f.bin", std::string(10 * 1024 * 1024, 'f'));
    // The device goes away after 5,000,000 bytes: one full chunk of 4,194,304 and 805,696 bytes of
    // the second, which still count as progress.
    fx.disconnect_after = 5'000'000;
    auto s = open();
    RecordingSink sink;
    std::vector<std::uint64_t> progress;
    auto r = s->read_file("f", sink, make_cancel_flag(),
                          [&](std::uint64_t d) { progress.push_back(d); });
    EXPECT_EQ(r.error(), DeviceError::of(K::Disconnected));
    // Every byte the device served reached the sink, chunk by chunk, before the error.
    EXPECT_EQ(sink.data.size(), 5'000'000u);
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{4194304, 5000000}));
    EXPECT_TRUE(sim.provider->list_devices()->empty());
    // A lost device gives its own error at once; the session is not stuck, so this is no time-out.
    EXPECT_EQ(s->storages().error(), DeviceError::of(K::Disconnected));
}

TEST_F(WpdTransfer, DeviceThatStopsAnsweringMidFileTimesOut) {
    fx.storage("s1", "Internal");
    fx.file("s1", "f", "f.bin", std::string(10 * 1024 * 1024, 'f'));
    auto s = open();
    sim.backend->add_fault(Fault{.call = Call::StreamRead, .code = pd::hr::ok, .times = 1});
    // Has no limit on its uses, so the device keeps hanging even after it was asked to end the
    // read.
    sim.backend->add_fault(Fault{.call = Call::StreamRead, .code = pd::hr::ok, .hang = true});
    RecordingSink sink;
    std::promise<std::size_t> waits_at_chunk;
    auto pending = std::async(std::launch::async, [&] {
        return s->read_file("f", sink, make_cancel_flag(), [&](std::uint64_t) {
            waits_at_chunk.set_value(sim.clock->waits_begun());
        });
    });
    // Taken at the first chunk as the base count: the next wait is for the second chunk, and the
    // one after that is the grace.
    const std::size_t waits = waits_at_chunk.get_future().get();
    sim.clock->wait_for_waiters(waits + 1);
    sim.clock->advance(120s);
    // The read is asked to end and given the grace; this device does not even then.
    sim.clock->wait_for_waiters(waits + 2);
    // The grace runs out too, and that is what makes the session stuck, so the request for the
    // storages below fails as well.
    sim.clock->advance(kCloseGrace);
    EXPECT_EQ(pending.get().error(), DeviceError::of(K::Timeout));
    EXPECT_EQ(sink.data.size(), kReadChunk);
    EXPECT_EQ(s->storages().error(), DeviceError::of(K::Timeout));
    // The session goes first, while its thread still hangs: releasing a stuck session must not
    // wait for that thread.
    s.reset();
    sim.backend->release_hangs();
}

// A file that makes no progress for the limit ends alone: when its device call ends within the
// grace after it was asked to, the session goes on with the next file.
TEST_F(WpdTransfer, AReadThatStallsEndsThatFileNotTheSession) {
    fx.storage("s1", "Internal");
    fx.file("s1", "f", "f.bin", std::string(10 * 1024 * 1024, 'f'));
    fx.file("s1", "g", "g.bin", "gg");
    auto s = open();
    sim.backend->add_fault(Fault{.call = Call::StreamRead, .code = pd::hr::ok, .times = 1});
    // Hangs once, so the read of g that follows is not held up.
    sim.backend->add_fault(
        Fault{.call = Call::StreamRead, .code = pd::hr::ok, .hang = true, .times = 1});
    RecordingSink sink;
    std::promise<std::size_t> waits_at_chunk;
    auto pending = std::async(std::launch::async, [&] {
        return s->read_file("f", sink, make_cancel_flag(), [&](std::uint64_t) {
            waits_at_chunk.set_value(sim.clock->waits_begun());
        });
    });
    const std::size_t waits = waits_at_chunk.get_future().get();
    sim.clock->wait_for_waiters(waits + 1);
    // The device thread reads on by itself after the first chunk: the time-out may only run
    // once its read has really stalled, or the release below would come before the stall.
    sim.backend->wait_hanging(1);
    sim.clock->advance(120s);
    // Here the clock stays put after this point: the grace must end because the device call
    // returns, not because the time is up.
    sim.clock->wait_for_waiters(waits + 2);  // the grace has begun
    sim.backend->release_current_hangs();    // the device call gives up, as asked
    EXPECT_EQ(pending.get().error(), DeviceError::of(K::Timeout));
    auto* wpd = dynamic_cast<WpdSession*>(s.get());
    ASSERT_NE(wpd, nullptr);
    // The file is reported as timed out, as in the test before, but the session stays usable,
    // which the read of g then proves.
    EXPECT_FALSE(wpd->stuck());
    RecordingSink next;
    EXPECT_EQ(s->read_file("g", next, make_cancel_flag(), {}), 2u);
    EXPECT_EQ(next.data, (std::vector<std::uint8_t>{'g', 'g'}));
}

TEST_F(WpdTransfer, Thumbnails) {
    fx.storage("s1", "Internal");
    // Exactly the greatest size is still accepted; the next file is one byte larger and counts as
    // having no thumbnail.
    fx.file("s1", "edge", "e.jpg", "x").thumbnail =
        std::make_shared<const std::string>(kThumbnailMax, 't');
    fx.file("s1", "over", "o.jpg", "x").thumbnail =
        std::make_shared<const std::string>(kThumbnailMax + 1, 't');
    fx.file("s1", "empty", "m.jpg", "x").thumbnail = std::make_shared<const std::string>();
    fx.file("s1", "none", "n.jpg", "x");
    auto s = open();
    EXPECT_EQ(s->thumbnail("edge")->value().size(), kThumbnailMax);
    // A thumbnail that is too large, empty, absent, refused, or asked of an unknown object is a
    // success without a value, so a missing preview does not look like a device failure.
    EXPECT_EQ(s->thumbnail("over"), std::nullopt);
    EXPECT_EQ(s->thumbnail("empty"), std::nullopt);
    EXPECT_EQ(s->thumbnail("none"), std::nullopt);
    EXPECT_EQ(s->thumbnail("missing"), std::nullopt);
    sim.backend->add_fault(
        Fault{.call = Call::StreamRead, .code = pd::hr::access_denied, .times = 1});
    EXPECT_EQ(s->thumbnail("edge"), std::nullopt);
    // A lost device is still an error, since further requests would fail too. The `not_ready` code
    // below is reported in the same way.
    sim.backend->add_fault(
        Fault{.call = Call::StreamRead, .code = pd::hr::device_removed, .times = 1});
    EXPECT_EQ(s->thumbnail("edge").error(), DeviceError::of(K::Disconnected));
    sim.backend->add_fault(Fault{.call = Call::GetStream, .code = pd::hr::not_ready, .times = 1});
    EXPECT_EQ(s->thumbnail("edge").error(), DeviceError::of(K::Disconnected));
}

TEST_F(WpdTransfer, Deletion) {
    fx.storage("s1", "Internal");
    fx.file("s1", "a", "a.jpg", "a");
    fx.file("s1", "b", "b.jpg", "b");
    auto s = open();
    ASSERT_TRUE(s->delete_item("a"));
    EXPECT_FALSE(sim.backend->has_object(kSimAndroidId, "a"));
    // With `per_object` the failure is reported for the object itself. It must still come back as
    // an error, with the code and the name of the failed call, and not pass for a deletion.
    sim.backend->add_fault(
        Fault{.call = Call::Delete, .code = pd::hr::fail, .per_object = true, .times = 1});
    EXPECT_EQ(s->delete_item("b").error(), DeviceError::other(0x80004005, "Delete"));
    sim.backend->add_fault(Fault{.call = Call::Delete, .code = pd::hr::access_denied, .times = 1});
    EXPECT_EQ(s->delete_item("b").error(), DeviceError::of(K::AccessDenied));
    // Neither refused attempt may have removed the object.
    EXPECT_TRUE(sim.backend->has_object(kSimAndroidId, "b"));
}

TEST_F(WpdTransfer, ReadOnlySessionRefusesDeletionWithoutAskingTheDevice) {
    fx.storage("s1", "Internal");
    fx.file("s1", "a", "a.jpg", "a");
    // Added before `open()`, because it is the opening that must fail. Just the request for read
    // and write access is refused, so the session still opens, but without the right to delete.
    sim.backend->add_fault(
        Fault{.call = Call::Open, .code = pd::hr::access_denied, .access = pd::kGenericReadWrite});
    auto s = open();
    EXPECT_FALSE(s->capabilities().canDelete);
    // The answer is `Unsupported` from the session itself and not `AccessDenied` from the device:
    // the call count below shows that no deletion was sent.
    EXPECT_EQ(s->delete_item("a").error(), DeviceError::of(K::Unsupported));
    EXPECT_EQ(sim.backend->count_calls(Call::Delete), 0u);
    EXPECT_TRUE(sim.backend->has_object(kSimAndroidId, "a"));
}

}  // namespace
}  // namespace qvx::device
