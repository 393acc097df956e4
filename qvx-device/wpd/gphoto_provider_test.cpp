// The provider over the libgphoto2 backend, with a fake of the camera library underneath: the
// ids and kinds the device layer reads from it, and the faults of real phones as the error
// kinds the application shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "platform/portable_devices/gphoto/testing/fake_camera_api.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-device/testing/manual_wait_clock.hpp"
#include "qvx-device/testing/test_sinks.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"

namespace qvx::device {
namespace {

namespace gp = pd::gphoto::gp;
using pd::gphoto::DetectedCamera;
using pd::gphoto::testing::FakeCamera;
using K = DeviceErrorKind;

const DetectedCamera& kAndroid = pd::gphoto::testing::kGalaxyS10;
using pd::gphoto::testing::kIphone;

// Runs a provider over fakes that the test still holds through shared pointers, so faults set
// after start() reach the backend already built. start() must come before open(), which uses the
// provider it makes.
struct GphotoProvider : ::testing::Test {
    std::shared_ptr<pd::gphoto::testing::FakeCameraApi> api =
        std::make_shared<pd::gphoto::testing::FakeCameraApi>();
    std::shared_ptr<pd::gphoto::testing::FakeDesktopMounts> mounts =
        std::make_shared<pd::gphoto::testing::FakeDesktopMounts>();
    std::shared_ptr<WpdProvider> provider;

    FakeCamera& add(const DetectedCamera& c) {
        api->cameras.push_back(FakeCamera{.detected = c});
        return api->cameras.back();
    }
    void start() {
        WpdOptions o;
        o.backend = pd::gphoto::make_gphoto_backend({api, mounts});
        o.clock = std::make_shared<testing::ManualWaitClock>();
        // An empty list, so the USB devices of the machine running the test do not enter through
        // this option.
        o.usb_instance_ids = [] { return std::vector<std::string>{}; };
        provider = *start_wpd_provider(std::move(o));
    }
    // Lists anew on each call and opens the id at that index; at() throws when the index is past
    // the end. A refused open is recorded as a test failure and gives null, so this suits only
    // opens expected to succeed.
    std::unique_ptr<DeviceSession> open(std::size_t index = 0) {
        auto list = provider->list_devices().value();
        auto s = provider->open_device(list.at(index).id);
        EXPECT_TRUE(s) << (s ? "" : s.error().text());
        return s ? std::move(*s) : nullptr;
    }
    std::vector<DeviceItem> items(DeviceSession& s) {
        std::vector<DeviceItem> out;
        auto r = s.list_items(make_cancel_flag(), [&](ListEvent e) {
            if (auto* i = std::get_if<DeviceItem>(&e))
                out.push_back(*i);
            // False keeps the listing going; true would ask it to stop.
            return false;
        });
        EXPECT_TRUE(r);
        return out;
    }
};

TEST_F(GphotoProvider, AndroidAndIphoneAreRecognisedWithTheirSerials) {
    add(kAndroid);
    add(kIphone);
    start();
    const auto list = provider->list_devices().value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, DeviceKind::android);
    EXPECT_EQ(list[0].name, "Galaxy S10");
    EXPECT_EQ(list[0].serial, "R58M123ABC");
    EXPECT_EQ(list[0].usbVendorId, 0x04e8);
    EXPECT_EQ(list[1].kind, DeviceKind::iphone);
    EXPECT_EQ(list[1].name, "iPhone");
    EXPECT_EQ(list[1].serial, "00008030001A2B3C4D5E6F");
    EXPECT_EQ(list[1].usbProductId, 0x12a8);
    // Listing alone must not open a camera: names, kinds, serials and USB ids are known by now
    // with no open counted.
    EXPECT_EQ(api->opens, 0);
}

TEST_F(GphotoProvider, FaultsBecomeTheKindsTheApplicationShows) {
    add(kAndroid);
    start();
    // A refused claim with nothing of the desktop's holding it stays busy.
    api->camera().open_results = {gp::io_usb_claim, gp::io_usb_claim};
    EXPECT_EQ(provider->open_device(provider->list_devices()->at(0).id).error().kind, K::Busy);
    // The desktop's own mount is released and the open goes through.
    mounts->mounts = {{"Galaxy", "mtp://SAMSUNG_SAMSUNG_Android_R58M123ABC/"}};
    // Only one refusal is queued this time, against two above, so a claim repeated after the mount
    // is released can succeed. The mount's address holds R58M123ABC, the serial the test above
    // reads from the same phone.
    api->camera().open_results = {gp::io_usb_claim};
    ASSERT_TRUE(open());
    EXPECT_TRUE(mounts->mounts.empty());

    // No storage: a locked phone.
    api->camera().storages.clear();
    // Opening still succeeds without storage; the error comes from the listing, where walk_device
    // answers Locked on finding no storage object.
    EXPECT_EQ(open()->list_items(make_cancel_flag(), [](ListEvent) { return false; }).error().kind,
              K::Locked);
}

TEST_F(GphotoProvider, GoneMidReadAndRefusedDelete) {
    auto& cam = add(kAndroid);
    cam.add("/DCIM/a.jpg", std::string(300'000, 'a'));
    cam.add("/DCIM/b.jpg", "b");
    cam.partial_reads = false;
    start();
    auto s = open();
    const auto listed = items(*s);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].folder, "DCIM");
    EXPECT_EQ(listed[0].size, 300'000u);

    // The fault is set at 65,536 of 300,000 bytes, so the read breaks off well before the end of
    // the file.
    api->camera().fail_after = std::pair{std::size_t{65536}, gp::io_read};
    testing::RecordingSink sink;
    EXPECT_EQ(s->read_file(listed[0].id, sink, make_cancel_flag(), {}).error().kind,
              K::Disconnected);
    // Cleared so that it cannot touch the later calls. The same session goes on to delete, so a
    // failed read does not end its use.
    api->camera().fail_after.reset();

    api->camera().delete_result = gp::error;
    EXPECT_EQ(s->delete_item(listed[1].id).error().kind, K::AccessDenied);
    api->camera().delete_result = gp::ok;
    EXPECT_TRUE(s->delete_item(listed[1].id));
    // No preview from the driver: no thumbnail, not an error.
    EXPECT_EQ(s->thumbnail(listed[0].id).value(), std::nullopt);
}

// A hostile folder presented as a camera through the real library: odd names list as safe
// names and read back in full; links out of the folder and a FIFO are not offered.
TEST(GphotoDirectoryProvider, HostileFolderListsSafeNamesThatAllReadBack) {
    testing_support::TempDir tmp;
    const auto root = tmp.path() / "phone";
    const auto outside = tmp.path() / "outside";
    std::filesystem::create_directories(root / "DCIM");
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "secret.jpg") << "secret";
    // A line break, a byte that is not valid UTF-8, a colon, a backslash, and blanks at the start
    // and before the extension. Each file holds its own name as content, so the sizes, 12, 8, 7,
    // 14 and 13 bytes, all differ and reading back the wrong file would show.
    const std::vector<std::string> odd = {"new\nline.jpg", "caf\xe9.jpg", "a:b.jpg",
                                          "back\\slash.jpg", "  spaced .jpg"};
    for (const auto& name : odd)
        std::ofstream(root / "DCIM" / name) << name;
    std::filesystem::create_symlink(outside / "secret.jpg", root / "DCIM" / "link.jpg");
    std::filesystem::create_directory_symlink(outside, root / "DCIM" / "out");
    // Named like a photo, so the extension does not rule it out. Opening a FIFO for reading
    // normally blocks until a writer appears, so a listing that offered it could hang the read
    // below.
    ASSERT_EQ(::mkfifo((root / "DCIM" / "pipe.jpg").c_str(), 0600), 0);

    WpdOptions o;
    o.backend = pd::gphoto::libgphoto2_backend({root.string()}, false);
    o.usb_instance_ids = [] { return std::vector<std::string>{}; };
    auto provider = *start_wpd_provider(std::move(o));
    auto session = std::move(*provider->open_device(provider->list_devices()->at(0).id));
    std::vector<DeviceItem> listed;
    ASSERT_TRUE(session->list_items(make_cancel_flag(), [&](ListEvent e) {
        if (auto* i = std::get_if<DeviceItem>(&e))
            listed.push_back(*i);
        return false;
    }));
    // The exact count covers both sides: no odd name was lost, and neither the links nor the pipe
    // added an entry.
    ASSERT_EQ(listed.size(), odd.size());
    for (const auto& item : listed) {
        EXPECT_EQ(item.name.find_first_of("/\\\n:"), std::string::npos) << item.name;
        EXPECT_NE(item.name, "..");
        testing::RecordingSink sink;
        // Reads go by id, since the listed name may have been altered and need not exist on disk.
        auto n = session->read_file(item.id, sink, make_cancel_flag(), {});
        ASSERT_TRUE(n) << item.name;
        EXPECT_EQ(*n, item.size) << item.name;
    }
}

}  // namespace
}  // namespace qvx::device
