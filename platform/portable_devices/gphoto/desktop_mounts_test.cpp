#include "platform/portable_devices/gphoto/desktop_mounts.hpp"

#include <gtest/gtest.h>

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

// The real monitor, wherever the tests run (no session bus: the system's own mounts only).
TEST(GioDesktopMounts, ListsWithoutPhonesAndReleasesNothingUnknown) {
    auto mounts = gio_desktop_mounts();
    const auto listed = mounts->list();
    EXPECT_FALSE(mounts->unmount({"none", "mtp://Nobody_Phone_0000000000/"}));
    EXPECT_EQ(mounts->list(), listed);
}

}  // namespace
}  // namespace qvx::pd::gphoto
