/*
 * Tests the USB listing and the matching of phones against listed devices. Most cases feed
 * instance ids or ready-made devices straight in, so they don't depend on what is plugged into the
 * machine. The last one writes a small sysfs-like tree to a temporary directory and runs the whole
 * path from id files to charge-only phones.
 */
#include "qvx-device/usb.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"
#include "platform/usb_list.hpp"

namespace qvx::device {
namespace {

UsbInstanceIds fixed(std::vector<std::string> ids) {
    return [ids] { return ids; };
}

DeviceInfo listed(std::uint16_t vendor) {
    DeviceInfo d;
    // The id is arbitrary, since matching looks only at the vendor id.
    d.id = "x";
    d.usbVendorId = vendor;
    return d;
}

TEST(ListUsbDevices, SkipsInterfacesAndIdsWithoutVendor) {
    // The lower-case interface entry shows that the marker is found in either case. The last id
    // has a vendor but no product and is still kept, with an empty product id.
    const auto devices = list_usb_devices(fixed({
        "USB\\VID_05AC&PID_12A8\\00008030001C",
        "USB\\VID_05AC&PID_12A8&MI_00\\7&1&0",
        "usb\\vid_05ac&pid_12a8&mi_01\\7&1&1",
        "USB\\ROOT_HUB30\\4&1",
        "USB\\VID_5AC&PID_12A8\\X",  // three hex digits only
        "USB\\VID_04E8\\R58",
    }));
    EXPECT_EQ(devices, (std::vector<UsbDevice>{
                           {0x05AC, 0x12A8, "USB\\VID_05AC&PID_12A8\\00008030001C"},
                           {0x04E8, std::nullopt, "USB\\VID_04E8\\R58"},
                       }));
}

TEST(ListUsbDevices, LooksAtMost4097Ids) {
    // The limit is tested after an id has been handled, so indexes 0 to 4096 each give a device
    // before the loop ends. Equal ids are not merged, or the result would be one.
    std::vector<std::string> ids(5000, "USB\\VID_1234&PID_0001\\0&X");
    EXPECT_EQ(list_usb_devices(fixed(ids)).size(), 4097u);
}

TEST(ChargeOnlyPhones, MatchesByMakerInUsbOrder) {
    const std::vector<UsbDevice> usb = {
        {0x05AC, 0x12A8, "a1"},
        {0x05AC, 0x12A8, "a2"},
        {0x05AC, 0x1460, "apple-watch-ish"},
        {0x05AC, std::nullopt, "apple-no-pid"},
        {0x04E8, 0x6860, "s1"},
        {0x04E8, 0x6860, "s2"},
        {0x1234, 0x0001, "other"},
        {0x2717, std::nullopt, "x1"},
    };
    // The one listed Apple device cancels a1 and leaves a2; the listed Samsung cancels s1 and
    // leaves s2. Nothing listed matches 0x2717, so x1 stays, while the two Apple entries without a
    // phone product id and the unknown vendor are passed over.
    const auto rows = charge_only_phones({listed(0x05AC), listed(0x04E8)}, usb);
    EXPECT_EQ(rows, (std::vector<ChargeOnlyEntry>{
                        {"Apple", 0x05AC, 0x12A8, DeviceKind::iphone},
                        {"Samsung", 0x04E8, 0x6860, DeviceKind::android},
                        {"Xiaomi", 0x2717, std::nullopt, DeviceKind::android},
                    }));
    EXPECT_TRUE(charge_only_phones({}, {}).empty());
}

TEST(ChargeOnlyPhones, FromFakeSysfsTree) {
    testing_support::TempDir tmp;
    auto put = [&](const std::string& node, const std::string& vid, const std::string& pid) {
        std::filesystem::create_directories(tmp.path() / node);
        std::ofstream(tmp.path() / node / "idVendor") << vid << "\n";
        std::ofstream(tmp.path() / node / "idProduct") << pid << "\n";
    };
    put("1-1", "05ac", "12a8");
    put("1-1:1.0", "05ac", "12a8");
    put("1-2", "18d1", "4ee1");
    put("1-3", "046d", "c077");  // a mouse
    const auto root = tmp.path();
    const auto usb = list_usb_devices([root] { return usb::list_instance_ids(root); });
    // Four nodes were written, but the interface node 1-1:1.0 must not count as a second phone.
    // The mouse is still among the three, as it is dropped only by the phone check.
    ASSERT_EQ(usb.size(), 3u);
    // The listed 0x18D1 device cancels node 1-2, which leaves the Apple phone alone.
    EXPECT_EQ(charge_only_phones({listed(0x18D1)}, usb),
              (std::vector<ChargeOnlyEntry>{{"Apple", 0x05AC, 0x12A8, DeviceKind::iphone}}));
}

}  // namespace
}  // namespace qvx::device
