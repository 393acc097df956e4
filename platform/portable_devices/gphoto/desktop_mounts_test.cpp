#include "platform/portable_devices/gphoto/desktop_mounts.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/testing/temp_dir.hpp"

namespace qvx::pd::gphoto {
namespace {

TEST(DesktopMountOf, MatchesThePortOrTheSerialOfPhoneMountsOnly) {
    const DetectedCamera phone{.model = "m",
                               .port = "usb:001,005",
                               .vendor_id = 0x04e8,
                               .product_id = 0x6860,
                               .serial = "R58M123ABC"};
    struct Case {
        const char* uri;
        bool matches;
    };
    const Case cases[] = {
        {"mtp://SAMSUNG_SAMSUNG_Android_R58M123ABC/", true},
        {"gphoto2://%5Busb%3A001%2C005%5D/", true},
        {"mtp://[usb:001,005]/", true},
        {"gphoto2://Apple_Inc._iPhone_OTHER123/", false},
        {"mtp://SAMSUNG_Android_R58M123ABCD/", false},  // a longer serial is another phone
        {"mtp://[usb:001,006]/", false},
        {"file:///media/R58M123ABC/", false},  // a drive, not a phone mount
        {"smb://R58M123ABC/", false},
    };
    for (const auto& c : cases) {
        const std::vector<DesktopMount> mounts{{"other", "file:///"}, {"phone", c.uri}};
        const auto found = desktop_mount_of(phone, mounts);
        EXPECT_EQ(found.has_value(), c.matches) << c.uri;
        if (found) {
            EXPECT_EQ(found->uri, c.uri);
        }
    }
    // A serial too short to tell phones apart only matches by port.
    DetectedCamera short_serial = phone;
    short_serial.serial = "1";
    EXPECT_FALSE(desktop_mount_of(short_serial, {{"p", "mtp://Phone_1/"}}));
}

// The volume monitor names a phone without a USB serial from udev's ID_SERIAL, and gives its
// volume the USB device node: either finds the mount, and the node wins over any text.
TEST(DesktopMountOf, FindsTheMountByTheUsbDeviceOrUdevsName) {
    const DetectedCamera no_serial{.model = "m",
                                   .port = "usb:002,017",
                                   .vendor_id = 0x0e8d,
                                   .product_id = 0x2008,
                                   .manufacturer = "MediaTek Inc",
                                   .product = "Phone  (MTP)"};
    EXPECT_EQ(udev_serial_of(no_serial), "MediaTek_Inc_Phone__MTP_");
    EXPECT_EQ(usb_device_node(no_serial), "/dev/bus/usb/002/017");
    struct Case {
        DesktopMount mount;
        bool matches;
    };
    const Case cases[] = {
        {{"by name", "mtp://MediaTek_Inc_Phone__MTP_/", ""}, true},
        {{"escaped", "mtp://MediaTek_Inc_Phone__MTP_%2F/", ""}, false},
        {{"by node", "mtp://anything/", "/dev/bus/usb/002/017"}, true},
        {{"another node", "mtp://MediaTek_Inc_Phone__MTP_/", "/dev/bus/usb/002/018"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_mount_of(no_serial, {c.mount}).has_value(), c.matches) << c.mount.name;
    // With two mounts of identical phones, the node tells them apart.
    const std::vector<DesktopMount> twins{
        {"a", "mtp://MediaTek_Inc_Phone__MTP_/", "/dev/bus/usb/002/016"},
        {"b", "mtp://MediaTek_Inc_Phone__MTP_/", "/dev/bus/usb/002/017"}};
    EXPECT_EQ(desktop_mount_of(no_serial, twins)->name, "b");
}

// Which program holds a phone, as /proc tells it; the desktop's file services by their name.
TEST(DeviceHolder, NamesTheProcessHoldingTheDeviceNode) {
    testing_support::TempDir tmp;
    const auto proc = tmp.path();
    const auto holder = [&](const char* pid, const char* comm, const char* target) {
        std::filesystem::create_directories(proc / pid / "fd");
        std::ofstream(proc / pid / "comm") << comm << "\n";
        std::filesystem::create_symlink(target, proc / pid / "fd" / "7");
    };
    const DetectedCamera phone{.model = "m", .port = "usb:001,005"};
    EXPECT_EQ(device_holder(phone, proc), std::nullopt);
    holder("12", "bash", "/dev/pts/0");
    EXPECT_EQ(device_holder(phone, proc), std::nullopt);
    holder("1234", "gvfsd-mtp", "/dev/bus/usb/001/005");
    EXPECT_EQ(device_holder(phone, proc), "gvfsd-mtp (GVfs, PID 1234)");
    std::filesystem::remove_all(proc / "1234");
    holder("99", "kiod5", "/dev/bus/usb/001/005");
    EXPECT_EQ(device_holder(phone, proc), "kiod5 (KIO, PID 99)");
    std::filesystem::remove_all(proc / "99");
    holder("4242", "gphoto2\x01", "/dev/bus/usb/001/005");
    EXPECT_EQ(device_holder(phone, proc), "gphoto2? (PID 4242)");
    EXPECT_EQ(device_holder(DetectedCamera{.model = "d", .port = "disk:/x"}, proc), std::nullopt);
}

// The real monitor, wherever the tests run (no session bus: the system's own mounts only). A
// thread here iterates the default main context, as the desktop host's main loop does.
TEST(GioDesktopMounts, ListsWithoutPhonesAndReleasesNothingUnknown) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread main_loop([loop] { g_main_loop_run(loop); });
    auto mounts = gio_desktop_mounts(std::chrono::minutes(1));
    const auto listed = mounts->list();
    EXPECT_FALSE(mounts->unmount({"none", "mtp://Nobody_Phone_0000000000/", ""}));
    EXPECT_EQ(mounts->list(), listed);
    g_main_loop_quit(loop);
    main_loop.join();
    g_main_loop_unref(loop);
}

}  // namespace
}  // namespace qvx::pd::gphoto
