// The backend's rules over a fake of the camera library: listing without claiming, objects and
// their values, the per-folder cache, both read paths, previews, deletion, and the faults real
// phones show (busy with and without a desktop mount, locked, gone mid-read, refused delete,
// hung open).
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>

#include "platform/portable_devices/gphoto/gphoto_ids.hpp"
#include "platform/portable_devices/gphoto/gphoto_session.hpp"
#include "platform/portable_devices/gphoto/gphoto_stream.hpp"
#include "platform/portable_devices/gphoto/testing/fake_camera_api.hpp"

namespace qvx::pd::gphoto {
namespace {

using testing::FakeCamera;
using testing::FakeCameraApi;
using testing::FakeDesktopMounts;

const DetectedCamera& kPhone = testing::kGalaxyS10;

struct Fixture : ::testing::Test {
    std::shared_ptr<FakeCameraApi> api = std::make_shared<FakeCameraApi>();
    std::shared_ptr<FakeDesktopMounts> mounts = std::make_shared<FakeDesktopMounts>();
    // The claim's retries run on a clock that moves only when they wait.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    std::shared_ptr<Backend> backend = make_gphoto_backend(
        {api, mounts,
         RetryClock{[t = now] { return *t; },
                    [t = now](std::chrono::steady_clock::duration d) { *t += d; }}});
    std::string id = device_id_of(kPhone);

    FakeCamera& phone() {
        if (api->cameras.empty())
            api->cameras.push_back(FakeCamera{.detected = kPhone});
        return api->cameras.front();
    }

    std::unique_ptr<Device> device() { return std::move(*backend->create_device()); }

    std::unique_ptr<Content> opened() {
        auto d = device();
        EXPECT_TRUE(d->open(id, ClientInfo{}));
        auto c = d->content();
        EXPECT_TRUE(c);
        held_ = std::move(d);
        return std::move(*c);
    }

    static std::vector<std::string> children(Content& c, const std::string& parent) {
        auto e = c.enum_objects(parent);
        EXPECT_TRUE(e);
        std::vector<std::string> ids;
        while (e) {
            auto b = (*e)->next(2);
            EXPECT_TRUE(b);
            ids.insert(ids.end(), b->ids.begin(), b->ids.end());
            if (!b->more)
                break;
        }
        return ids;
    }

    static Result<std::string> read_all(Content& c, const std::string& id,
                                        ResourceKey key = ResourceKey::Default) {
        auto r = (*c.transfer())->get_stream(id, key);
        if (!r)
            return std::unexpected(r.error());
        std::string out;
        std::vector<std::uint8_t> buf(100'000);
        while (true) {
            auto n = (*r)->read(buf);
            if (!n)
                return std::unexpected(n.error());
            if (*n == 0)
                return out;
            out.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
    }

    // The same through the stream's own buffers, at most `max` bytes each.
    static Result<std::string> take_all(Content& c, const std::string& id, std::size_t max) {
        auto r = (*c.transfer())->get_stream(id, ResourceKey::Default);
        if (!r)
            return std::unexpected(r.error());
        std::string out;
        while (true) {
            auto bytes = (*r)->take(max);
            if (!bytes)
                return std::unexpected(bytes.error());
            if (bytes->empty())
                return out;
            EXPECT_LE(bytes->size(), max);
            out.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        }
    }

    // The same poured: every piece as it was handed over (its address and its bytes).
    struct Poured {
        std::string bytes;
        std::vector<std::pair<const std::uint8_t*, std::size_t>> pieces;
    };
    // `skip`: bytes read before the pour (read, not poured).
    static Result<Poured> pour_all(Content& c, const std::string& id, std::size_t chunk,
                                   std::size_t stop_after = SIZE_MAX, std::size_t skip = 0) {
        auto r = (*c.transfer())->get_stream(id, ResourceKey::Default);
        if (!r)
            return std::unexpected(r.error());
        if (skip > 0) {
            std::vector<std::uint8_t> head(skip);
            auto n = (*r)->read(head);
            if (!n)
                return std::unexpected(n.error());
            EXPECT_EQ(*n, skip);
        }
        Poured out;
        auto n = (*r)->pour(chunk, [&](std::span<const std::uint8_t> piece) {
            out.pieces.emplace_back(piece.data(), piece.size());
            out.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return out.pieces.size() < stop_after;
        });
        if (!n)
            return std::unexpected(n.error());
        EXPECT_EQ(*n, out.bytes.size());
        return out;
    }

  private:
    std::unique_ptr<Device> held_;
};

TEST_F(Fixture, ListsFromDetectionWithDescriptorStrings) {
    phone();
    api->cameras.push_back(
        FakeCamera{.detected = {.model = "Directory Browse", .port = "disk:/tmp/folder"}});
    auto m = std::move(*backend->create_manager());
    ASSERT_TRUE(m->refresh_device_list());
    const auto ids = m->get_devices().value();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], id);
    EXPECT_EQ(m->device_friendly_name(ids[0]), "Galaxy S10");
    EXPECT_EQ(m->device_manufacturer(ids[0]), "SAMSUNG");
    EXPECT_EQ(m->device_friendly_name(ids[1]), "Directory Browse");
    EXPECT_EQ(m->device_manufacturer(ids[1]).error().code, hr::not_found);
    EXPECT_EQ(m->device_friendly_name("gone").error().code, hr::device_not_connected);
    EXPECT_EQ(api->opens, 0);  // listing never claims a device
}

// Cheap phones often report one serial for every unit: two of them plugged in at once are two
// devices, each opening its own phone, and a device the library matched twice is one.
TEST_F(Fixture, PhonesSharingASerialAreListedApartAndOpenTheirOwnPhone) {
    FakeCamera a{.detected = kPhone};
    a.detected.usb_path = "1-1";
    a.add("/DCIM/a.jpg", "a");
    FakeCamera b{.detected = kPhone};
    b.detected.port = "usb:001,009";
    b.detected.usb_path = "1-2";
    b.add("/DCIM/b.jpg", "b");
    FakeCamera a_again = a;  // the same phone, matched by a second driver entry
    a_again.detected.model = "USB PTP Class Camera";
    api->cameras = {a, b, a_again};
    auto m = std::move(*backend->create_manager());
    ASSERT_TRUE(m->refresh_device_list());
    const auto ids = m->get_devices().value();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], id);
    EXPECT_NE(ids[1], id);
    for (const auto& [device_id, file] :
         {std::pair{ids[0], std::string("a.jpg")}, std::pair{ids[1], std::string("b.jpg")}}) {
        auto d = device();
        ASSERT_TRUE(d->open(device_id, {}));
        auto c = std::move(*d->content());
        EXPECT_TRUE(c->properties().value()->get_values(
            object_id_of({ObjectType::File, "/DCIM/" + file}), std::array{PropertyKey::Size}))
            << device_id;
    }
}

TEST_F(Fixture, StoragesFoldersAndFilesWithTheirValues) {
    auto& cam = phone();
    cam.storages = {StorageEntry{"/store_00010001", "Internal", "Internal shared storage",
                                 64ull << 30, 10ull << 30},
                    StorageEntry{"/store_00020001", std::nullopt, std::nullopt, {}, {}}};
    cam.add("/store_00010001/DCIM/Camera/IMG_1.jpg", "jpeg");
    cam.add("/store_00010001/DCIM/Camera/clip.mp4", "mp4", "video/mp4");
    cam.add("/store_00010001/notes.txt", "t", "text/plain");
    cam.files["/store_00010001"]["notes.txt"].info.size.reset();
    cam.files["/store_00010001"]["notes.txt"].info.mtime.reset();
    auto c = opened();

    const auto storages = children(*c, std::string(kDeviceObjectId));
    ASSERT_EQ(storages.size(), 2u);
    auto props = std::move(*c->properties());
    const PropertyKey all[] = {PropertyKey::ContentType,        PropertyKey::FunctionalCategory,
                               PropertyKey::StorageDescription, PropertyKey::ObjectName,
                               PropertyKey::OriginalFileName,   PropertyKey::Size,
                               PropertyKey::DateModified,       PropertyKey::Format,
                               PropertyKey::StorageCapacity,    PropertyKey::StorageFreeSpace};
    auto s = props->get_values(storages[0], all).value();
    EXPECT_EQ(s.get_guid(PropertyKey::FunctionalCategory), functional_category::storage);
    EXPECT_EQ(s.get_string(PropertyKey::StorageDescription), "Internal shared storage");
    EXPECT_EQ(s.get_unsigned(PropertyKey::StorageCapacity), 64ull << 30);
    EXPECT_FALSE(props->get_values(storages[1], all).value().has(PropertyKey::StorageDescription));

    const auto top = children(*c, storages[0]);
    ASSERT_EQ(top.size(), 2u);  // folders first, then files
    EXPECT_EQ(top[0], "d:/store_00010001/DCIM");
    auto notes = props->get_values(top[1], all).value();
    EXPECT_EQ(notes.get_string(PropertyKey::OriginalFileName), "notes.txt");
    EXPECT_EQ(notes.get_guid(PropertyKey::ContentType), content_type::generic_file);
    EXPECT_FALSE(notes.has(PropertyKey::Size));  // unknown stays unknown
    EXPECT_FALSE(notes.has(PropertyKey::DateModified));

    const auto camera = children(*c, children(*c, top[0]).at(0));
    ASSERT_EQ(camera.size(), 2u);
    auto img = props->get_values(camera[0], all).value();
    EXPECT_EQ(img.get_guid(PropertyKey::ContentType), content_type::image);
    EXPECT_EQ(img.get_unsigned(PropertyKey::Size), 4u);
    EXPECT_EQ(img.get_guid(PropertyKey::Format), format_guid(0x3801));
    EXPECT_EQ(img.get_value(PropertyKey::DateModified),
              PropertyValue(FileTime{1700000000ull * 10'000'000 + 116444736000000000ull}));
    auto clip = props->get_values(camera[1], all).value();
    EXPECT_EQ(clip.get_guid(PropertyKey::ContentType), content_type::video);
    EXPECT_EQ(clip.get_guid(PropertyKey::Format), format_guid(0xB982));

    // Values come from the folder's cache: one information call per file.
    const int calls = api->info_calls;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(props->get_values(camera[0], all));
    EXPECT_EQ(api->info_calls, calls);

    for (const char* bad : {"f:/store_00010001/DCIM/Camera/missing.jpg", "f:/a/../b", "junk"})
        EXPECT_FALSE(props->get_values(bad, all)) << bad;
}

TEST_F(Fixture, AListedFolderIsKeptByTheBackendAloneAndStaysRightAsFilesGo) {
    for (const char* name : {"c.jpg", "a.jpg", "e.jpg", "b.jpg", "d.jpg"})
        phone().add(std::string("/DCIM/") + name, name);
    auto c = opened();
    ASSERT_EQ(children(*c, "s:/").size(), 1u);
    const int forgotten = api->forgotten;
    ASSERT_EQ(children(*c, "d:/DCIM").size(), 5u);
    // Every file's information was read with the listing; a listing this small the library
    // may keep.
    EXPECT_EQ(api->info_calls, 5);
    EXPECT_EQ(api->forgotten, forgotten);

    auto props = c->properties().value();
    const PropertyKey keys[] = {PropertyKey::ObjectName, PropertyKey::Size};
    const std::string gone[] = {"f:/DCIM/a.jpg", "f:/DCIM/d.jpg"};
    const auto deleted = c->delete_objects(gone).value();
    for (const auto& r : deleted)
        EXPECT_EQ(r, PropertyValue(ErrorValue{hr::ok}));
    for (const char* name : {"b.jpg", "c.jpg", "e.jpg"}) {
        auto v = props->get_values(std::string("f:/DCIM/") + name, keys);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(v->get_string(PropertyKey::ObjectName), std::string(name));
        EXPECT_EQ(v->get_unsigned(PropertyKey::Size), 5u);
    }
    for (const auto& gone_id : gone)
        EXPECT_EQ(props->get_values(gone_id, keys).error().code, hr::file_not_found) << gone_id;
    EXPECT_EQ(api->info_calls, 5);
    EXPECT_EQ(read_all(*c, "f:/DCIM/e.jpg").value(), "e.jpg");
}

// The library keeps several hundred bytes for every file it lists: it is let go of its
// listings once those of every folder but the largest pass kLibraryListingFiles files, and
// whenever the whole device is listed again, so that a new listing asks the device rather than
// the library's memory. The largest folder alone, whatever its size, stays listed: a download
// from a phone's camera folder would otherwise wait for the library to list it again.
TEST_F(Fixture, TheLibraryKeepsItsLargestListingAndLetsGoOfTheRestPastTheirCap) {
    constexpr std::size_t big = kLibraryListingFiles + 10, second = kLibraryListingFiles + 1;
    phone().add("/DCIM/Small/s.jpg", "s");
    for (std::size_t i = 0; i < big; ++i)
        phone().add(fmt::format("/DCIM/Big/IMG_{:05}.jpg", i), "x");
    for (std::size_t i = 0; i < second; ++i)
        phone().add(fmt::format("/DCIM/Burst/IMG_{:05}.jpg", i), "x");
    auto c = opened();
    int forgotten = api->forgotten;
    ASSERT_EQ(children(*c, std::string(kDeviceObjectId)).size(), 1u);
    EXPECT_EQ(api->forgotten, forgotten + 1);

    forgotten = api->forgotten;
    ASSERT_EQ(children(*c, "s:/").size(), 1u);
    ASSERT_EQ(children(*c, "d:/DCIM").size(), 3u);
    ASSERT_EQ(children(*c, "d:/DCIM/Small").size(), 1u);
    ASSERT_EQ(children(*c, "d:/DCIM/Big").size(), big);
    EXPECT_EQ(api->forgotten, forgotten);
    ASSERT_EQ(children(*c, "d:/DCIM/Burst").size(), second);
    EXPECT_EQ(api->forgotten, forgotten + 1);

    // A new listing of the device starts with the library holding nothing.
    ASSERT_EQ(children(*c, "d:/DCIM/Small").size(), 1u);
    forgotten = api->forgotten;
    ASSERT_EQ(children(*c, std::string(kDeviceObjectId)).size(), 1u);
    EXPECT_EQ(api->forgotten, forgotten + 1);
}

// A phone's camera folder holds tens of thousands of photos: its ids are made a batch at a
// time from the folder's listing, sub-folders first, and a listing that changes meanwhile ends
// the enumeration instead of being read from where it moved.
TEST_F(Fixture, AFolderIsEnumeratedABatchAtATimeAndEndsWhenAListingChanges) {
    phone().add("/DCIM/Sub/s.jpg", "s");
    std::vector<std::string> expected = {"d:/DCIM/Sub"};
    for (int i = 0; i < 130; ++i) {
        const std::string name = fmt::format("IMG_{:03}.jpg", i);
        phone().add("/DCIM/" + name, name);
        expected.push_back("f:/DCIM/" + name);
    }
    auto c = opened();
    ASSERT_EQ(children(*c, "s:/").size(), 1u);

    auto e = std::move(*c->enum_objects("d:/DCIM"));
    std::vector<std::string> ids;
    std::vector<std::size_t> sizes;
    while (true) {
        auto b = e->next(64);
        ASSERT_TRUE(b);
        sizes.push_back(b->ids.size());
        ids.insert(ids.end(), b->ids.begin(), b->ids.end());
        if (!b->more)
            break;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 64, 3}));
    EXPECT_EQ(ids, expected);

    // A deletion, or a listing of another folder, while an enumeration runs.
    const std::string gone[] = {"f:/DCIM/IMG_000.jpg"};
    const std::function<void()> changes[] = {
        [&] {
            ASSERT_EQ(c->delete_objects(gone).value().at(0), PropertyValue(ErrorValue{hr::ok}));
        },
        [&] { ASSERT_EQ(children(*c, "d:/DCIM/Sub").size(), 1u); }};
    for (const auto& change : changes) {
        auto running = std::move(*c->enum_objects("d:/DCIM"));
        ASSERT_EQ(running->next(64).value().ids.size(), 64u);
        change();
        const auto after = running->next(64);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().code, hr::fail);
    }
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(children(*c, "d:/DCIM"), expected);
}

TEST_F(Fixture, LockedPhoneHasNoStorages) {
    phone().storages.clear();
    auto c = opened();
    EXPECT_TRUE(children(*c, std::string(kDeviceObjectId)).empty());
}

TEST_F(Fixture, ReadsWithPartialReadsOrTheStreamingPath) {
    std::string big(3 * 65536 + 123, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    for (bool partial : {true, false}) {
        SCOPED_TRACE(partial);
        api->cameras.clear();
        phone().add("/DCIM/a.jpg", big);
        phone().add("/DCIM/empty.jpg", "");
        phone().partial_reads = partial;
        auto c = opened();
        EXPECT_EQ(read_all(*c, "f:/DCIM/a.jpg"), big);
        for (std::size_t max : {std::size_t{1000}, big.size(), std::size_t{4} << 20})
            EXPECT_EQ(take_all(*c, "f:/DCIM/a.jpg", max), big) << max;
        // A phone reports 0 when it cannot say how long a file is: nothing unconfirmed is
        // delivered as an empty file.
        EXPECT_FALSE(read_all(*c, "f:/DCIM/empty.jpg"));
        EXPECT_EQ(read_all(*c, "f:/DCIM/none.jpg").error().code, hr::file_not_found);
        EXPECT_EQ(read_all(*c, "d:/DCIM").error().code, hr::not_found);
    }
}

// Poured, a file's bytes are handed over where the library put them: from its start, the
// driver's own pieces of a whole-file read (one transfer, however the phone reads parts); once
// read in part, one buffer of the session that every partial read of every file reuses, in
// reads of at most the chunk asked for.
TEST_F(Fixture, PouredBytesAreNotCopiedOnTheWay) {
    std::string big(5 * 65536 + 123, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 1000);
    const std::string other = big.substr(1000) + "tail";
    constexpr std::size_t kChunk = 100'000;
    constexpr std::size_t kSkip = 10;
    for (bool partial : {true, false}) {
        SCOPED_TRACE(partial);
        api->cameras.clear();
        phone().add("/DCIM/a.jpg", big);
        phone().add("/DCIM/b.jpg", other);
        phone().partial_reads = partial;
        auto c = opened();
        auto a = pour_all(*c, "f:/DCIM/a.jpg", kChunk);
        auto b = pour_all(*c, "f:/DCIM/b.jpg", kChunk);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->bytes == big);
        EXPECT_TRUE(b->bytes == other);
        for (const auto* p : {&*a, &*b})
            for (const auto& piece : p->pieces)
                EXPECT_LE(piece.second, 65536u);
        // As the driver delivered them, not joined.
        EXPECT_EQ(a->pieces.size(), (big.size() + 65535) / 65536);
        if (partial) {
            auto rest_a = pour_all(*c, "f:/DCIM/a.jpg", kChunk, SIZE_MAX, kSkip);
            auto rest_b = pour_all(*c, "f:/DCIM/b.jpg", kChunk, SIZE_MAX, kSkip);
            ASSERT_TRUE(rest_a && rest_b);
            EXPECT_TRUE(rest_a->bytes == big.substr(kSkip));
            EXPECT_TRUE(rest_b->bytes == other.substr(kSkip));
            for (const auto* p : {&*rest_a, &*rest_b})
                for (const auto& [at, size] : p->pieces) {
                    EXPECT_LE(size, kChunk);
                    // the session's one buffer, whichever file
                    EXPECT_EQ(at, rest_a->pieces.front().first);
                }
        }
        // The writer stops the stream: nothing more reaches it, and the stream says so.
        auto stopped = pour_all(*c, "f:/DCIM/a.jpg", kChunk, 2);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().code, hr::cancelled);
        // What the device announced is held against what it sends, read whole or in parts.
        phone().files["/DCIM"]["a.jpg"].info.size = big.size() + 10;
        phone().files["/DCIM"]["b.jpg"].info.size = other.size() - 10;
        auto c2 = opened();
        EXPECT_EQ(pour_all(*c2, "f:/DCIM/a.jpg", kChunk).error().code, hr::fail);
        EXPECT_EQ(pour_all(*c2, "f:/DCIM/b.jpg", kChunk).error().code, hr::fail);
        if (partial) {
            EXPECT_EQ(pour_all(*c2, "f:/DCIM/a.jpg", kChunk, SIZE_MAX, kSkip).error().code,
                      hr::fail);
        }
        EXPECT_EQ(pour_all(*c2, "f:/DCIM/none.jpg", kChunk).error().code, hr::file_not_found);
    }
}

TEST_F(Fixture, FileGoneOrChangedMidReadFailsTheRead) {
    const std::string big(5 * 65536, 'x');
    struct Case {
        bool partial;
        std::optional<std::pair<std::size_t, GpCode>> fail_after;
        std::uint64_t announced;
        HResult code;
    };
    const Case cases[] = {
        {true, std::pair{65536u, gp::io_read}, big.size(), hr::device_not_connected},
        {false, std::pair{65536u, gp::io_read}, big.size(), hr::device_not_connected},
        {false, std::pair{65536u, gp::error}, big.size(), hr::fail},
        // The device announced more than it served, or less.
        {true, std::nullopt, big.size() + 10, hr::fail},
        {false, std::nullopt, big.size() + 10, hr::fail},
        {false, std::nullopt, big.size() - 10, hr::fail},
    };
    for (const auto& k : cases) {
        api->cameras.clear();
        phone().add("/DCIM/a.jpg", big);
        phone().partial_reads = k.partial;
        phone().fail_after = k.fail_after;
        phone().files["/DCIM"]["a.jpg"].info.size = k.announced;
        auto c = opened();
        auto r = read_all(*c, "f:/DCIM/a.jpg");
        ASSERT_FALSE(r) << k.partial << " " << k.announced;
        EXPECT_EQ(r.error().code, k.code) << k.partial << " " << k.announced;
    }
}

// A file larger than the helper may hold ahead arrives whole and in order through the
// helper's pieces, whether they are handed over or copied out.
TEST_F(Fixture, ALargeFileStreamedByTheHelperArrivesWhole) {
    std::string big(kStreamBufferLimit + 5 * 65536 + 77, 'v');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13 + i / 4096);
    phone().add("/DCIM/big.mp4", big, "video/mp4");
    phone().partial_reads = false;
    auto c = opened();
    EXPECT_TRUE(read_all(*c, "f:/DCIM/big.mp4") == big);
    for (std::size_t max : {std::size_t{100'000}, std::size_t{4} << 20})
        EXPECT_TRUE(take_all(*c, "f:/DCIM/big.mp4", max) == big) << max;
}

TEST_F(Fixture, AbandonedStreamStopsItsHelper) {
    // Larger than the helper may buffer, so it is blocked when the reader walks away.
    phone().add("/DCIM/big.mp4", std::string(kStreamBufferLimit + 3 * 65536, 'v'), "video/mp4");
    phone().partial_reads = false;
    auto c = opened();
    auto s = std::move(*(*c->transfer())->get_stream("f:/DCIM/big.mp4", ResourceKey::Default));
    std::vector<std::uint8_t> buf(1000);
    ASSERT_EQ(s->read(buf), 1000u);
    s.reset();  // joins the helper; a hang here fails the test by time-out
}

TEST_F(Fixture, ThumbnailsFromPreviewsWhereTheDriverHasThem) {
    phone().add("/DCIM/a.jpg", "full");
    phone().add("/DCIM/b.jpg", "full");
    phone().files["/DCIM"]["a.jpg"].preview = "thumb";
    auto c = opened();
    EXPECT_EQ(read_all(*c, "f:/DCIM/a.jpg", ResourceKey::Thumbnail), "thumb");
    EXPECT_EQ(read_all(*c, "f:/DCIM/b.jpg", ResourceKey::Thumbnail).error().code, hr::fail);
}

TEST_F(Fixture, DeletionHasPerObjectResults) {
    phone().add("/DCIM/a.jpg", "a");
    phone().add("/DCIM/b.jpg", "b");
    auto c = opened();
    ASSERT_EQ(children(*c, "s:/").size(), 1u);
    ASSERT_EQ(children(*c, "d:/DCIM").size(), 2u);
    const std::string ids[] = {"f:/DCIM/a.jpg", "f:/DCIM/missing.jpg", "s:/", "f:/../x"};
    auto r = c->delete_objects(ids).value();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], PropertyValue(ErrorValue{hr::ok}));
    EXPECT_EQ(r[1], PropertyValue(ErrorValue{hr::file_not_found}));
    EXPECT_EQ(r[2], PropertyValue(ErrorValue{hr::invalid_function}));
    EXPECT_EQ(r[3], PropertyValue(ErrorValue{hr::not_found}));
    EXPECT_EQ(children(*c, "d:/DCIM"), std::vector<std::string>{"f:/DCIM/b.jpg"});

    // A refusal is the object's; a device that went away fails the call.
    phone().delete_result = gp::error;
    const std::string b[] = {"f:/DCIM/b.jpg"};
    EXPECT_EQ(c->delete_objects(b).value(),
              std::vector<PropertyValue>{ErrorValue{hr::access_denied}});
    phone().delete_result = gp::io_usb_find;
    EXPECT_EQ(c->delete_objects(b).error().code, hr::device_not_connected);
}

// A deletion is confirmed by one question to the driver about that file, whatever the folder
// holds, with or without partial reads: the folder is never listed again for it. A refusal the
// PTP driver reports as done is still told as a refusal.
TEST_F(Fixture, DeletionIsConfirmedWithoutListingTheFolderAgain) {
    struct Case {
        const char* name;
        bool partial_reads;
        bool refused;
        bool listed_again;  // the library let go of its listings, or the folder was listed
    };
    const Case cases[] = {
        {"deleted", true, false, false},
        {"refused", true, true, true},
        {"deleted, no partial reads", false, false, false},
        {"refused, no partial reads", false, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        api->cameras.clear();
        phone().read_of_missing = gp::bad_parameters;
        phone().partial_reads = k.partial_reads;
        phone().refuses_deletion_silently = k.refused;
        for (int i = 0; i < 40; ++i)
            phone().add(fmt::format("/DCIM/IMG_{:04}.JPG", i), "photo");
        auto c = opened();
        ASSERT_EQ(children(*c, "d:/DCIM").size(), 40u);
        const int listings = api->listings;
        const int forgotten = api->forgotten;
        const std::string ids[] = {"f:/DCIM/IMG_0003.JPG", "f:/DCIM/IMG_0017.JPG"};
        const auto r = c->delete_objects(ids).value();
        for (const auto& one : r)
            EXPECT_EQ(one, PropertyValue(ErrorValue{k.refused ? hr::access_denied : hr::ok}));
        EXPECT_EQ(api->listings != listings || api->forgotten != forgotten, k.listed_again);
        EXPECT_EQ(phone().files["/DCIM"].size(), k.refused ? 40u : 38u);
    }
}

TEST_F(Fixture, BusyClaimReleasesTheDesktopMountOfThatDeviceAndWaitsForItToGo) {
    const DesktopMount own{"Galaxy", "mtp://SAMSUNG_Android_R58M123ABC/"};
    const DesktopMount other{"Other", "mtp://Google_Pixel_OTHERSERIAL/"};
    struct Case {
        const char* name;
        std::vector<GpCode> open_results;
        std::vector<DesktopMount> mounts;
        bool unmount_fails;
        std::optional<HResult> failure;
        int opens;
        std::vector<std::string> unmounted;
    };
    const Case cases[] = {
        {"mounted", {gp::io_usb_claim}, {other, own}, false, std::nullopt, 2, {own.uri}},
        {"not mounted", {gp::io_usb_claim}, {other}, false, hr::busy, 1, {}},
        {"unmount refused", {gp::camera_busy}, {own}, true, hr::busy, 1, {own.uri}},
        // The unmount completes a moment after it was asked for: the claim waits for it.
        {"released later",
         {gp::io_usb_claim, gp::io_usb_claim, gp::io_usb_claim},
         {own},
         false,
         std::nullopt,
         4,
         {own.uri}},
        // Never released: the retries end after the limit on the clock.
        {"still busy",
         std::vector<GpCode>(100, gp::io_usb_claim),
         {own},
         false,
         hr::busy,
         static_cast<int>(2 + kReleaseLimit / kReleaseRetryEvery),
         {own.uri}},
        {"not busy", {gp::io_usb_find}, {own}, false, hr::device_not_connected, 1, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        api->cameras.clear();
        api->opens = 0;
        phone().open_results.assign(k.open_results.begin(), k.open_results.end());
        mounts->mounts = k.mounts;
        mounts->unmounted.clear();
        mounts->unmount_fails = k.unmount_fails;
        auto r = device()->open(id, ClientInfo{});
        EXPECT_EQ(r ? std::nullopt : std::optional(r.error().code), k.failure);
        EXPECT_EQ(api->opens, k.opens);
        EXPECT_EQ(mounts->unmounted, k.unmounted);
    }
}

TEST_F(Fixture, OpenOfAnUnpluggedOrUnknownDevice) {
    phone();
    EXPECT_EQ(device()->open("\\\\?\\usb#vid_0001&pid_0001#X#{gphoto2}", {}).error().code,
              hr::device_not_connected);
    auto d = device();
    EXPECT_EQ(d->content().error().code, hr::device_not_open);
}

TEST_F(Fixture, ClosedDeviceLeavesItsContentWithoutAHandle) {
    phone().add("/DCIM/a.jpg", "a");
    auto d = device();
    ASSERT_TRUE(d->open(id, {}));
    auto c = std::move(*d->content());
    ASSERT_TRUE(d->close());
    EXPECT_EQ(c->enum_objects("d:/DCIM").error().code, hr::device_not_open);
}

TEST_F(Fixture, HungOpenHoldsNothingOthersNeed) {
    phone().open_hangs = true;
    std::thread opener([&] {
        auto d = device();
        EXPECT_TRUE(d->open(id, {}));
    });
    api->wait_hanging();
    // The device list is still served while the open hangs.
    auto m = std::move(*backend->create_manager());
    EXPECT_TRUE(m->refresh_device_list());
    EXPECT_EQ(m->get_devices().value().size(), 1u);
    api->release_open();
    opener.join();
}

}  // namespace
}  // namespace qvx::pd::gphoto
