/*
 * Builds small fake sysfs trees in a temporary folder and checks what list_instance_ids,
 * list_nodes and device_signature make of them, so no real USB device is needed. The tests pass
 * their roots explicitly and share no state. The signature test also fakes the device-file tree
 * and changes both trees step by step, comparing signatures between steps. The expected lists are
 * compared whole, so their order counts as well as their content.
 */
#include "platform/usb_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::usb {
namespace {

// Parents come first because an ofstream makes no folders. An existing file is truncated, so a
// test changes an attribute by writing it again. The unnamed stream closes at the end of its
// statement, which puts the text in the file before the next call reads it.
void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(UsbList, ReadsDevicesSkipsInterfacesAndHubsInStableOrder) {
    testing_support::TempDir tmp;
    const auto root = tmp.path();
    write(root / "usb1/idVendor", "1d6b\n");  // root hub
    write(root / "1-2/idVendor", "05ac\n");
    write(root / "1-2/idProduct", "12a8\n");
    write(root / "1-2/serial", "00008030001c\n");
    write(root / "1-2:1.0/idVendor", "05ac\n");  // interface node
    write(root / "1-10/idVendor", "04e8\n");
    write(root / "1-10/idProduct", "6860\n");  // no serial
    write(root / "1-1/idVendor", "18d1\n");
    write(root / "1-1/idProduct", "4ee1\n");
    // The serial holds "&", which also separates the parts of an id, so the expected id uses "0&"
    // and the node name, just as for the device without a serial.
    write(root / "1-1/serial", "bad&serial\n");
    write(root / "1-3/idProduct", "0001\n");  // no vendor id
    write(root / "1-4/idVendor", "5ac\n");    // unreadable vendor id
    write(root / "2-1/idVendor", "22b8\n");
    write(root / "2-1/serial", "ZY22\n");

    // The order is that of the node names as text, not as port numbers: "1-1", "1-10", "1-2",
    // "2-1". Hex digits and serials are expected in upper case, and a device without a product id
    // loses the whole "&PID_" part.
    EXPECT_EQ(
        list_instance_ids(root),
        (std::vector<std::string>{"USB\\VID_18D1&PID_4EE1\\0&1-1", "USB\\VID_04E8&PID_6860\\0&1-10",
                                  "USB\\VID_05AC&PID_12A8\\00008030001C", "USB\\VID_22B8\\ZY22"}));
}

TEST(UsbList, SignatureChangesWithDevicesAndTheirNodesAccessOnly) {
    testing_support::TempDir tmp;
    const auto root = tmp.path() / "sys";
    const auto dev = tmp.path() / "dev";
    write(root / "usb1/busnum", "1\n");
    write(root / "usb1/devnum", "1\n");
    write(root / "1-1/busnum", "1\n");
    write(root / "1-1/devnum", "5\n");
    write(root / "1-1:1.0/bInterfaceClass", "06\n");
    // Bus 1 and device 5 lead to the device file 001/005: both numbers are padded to three digits.
    write(dev / "001/005", "");
    const std::string first = device_signature(root, dev);
    EXPECT_EQ(device_signature(root, dev), first);  // nothing changed

    // The same port, a new device number: the phone was plugged again (or switched mode).
    write(root / "1-1/devnum", "6\n");
    write(dev / "001/006", "");
    const std::string replugged = device_signature(root, dev);
    EXPECT_NE(replugged, first);

    // udev opens the node to the user after the device appeared.
    std::filesystem::permissions(dev / "001/006", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    const std::string opened = device_signature(root, dev);
    EXPECT_NE(opened, replugged);

    // The device file 001/006 stays, so this change comes from the sysfs tree alone.
    std::filesystem::remove_all(root / "1-1");
    EXPECT_NE(device_signature(root, dev), opened);
    EXPECT_EQ(device_signature(tmp.path() / "none", dev), "");
}

TEST(UsbList, MissingTreeGivesEmptyList) {
    testing_support::TempDir tmp;
    EXPECT_TRUE(list_instance_ids(tmp.path() / "none").empty());
}

TEST(UsbList, NodesCarryTheirNamesAndTheNumbersOfTheirDeviceFile) {
    testing_support::TempDir tmp;
    const auto root = tmp.path();
    write(root / "usb2/idVendor", "1d6b\n");
    // Upper case here, but "05ac" is expected: nodes carry lower-case ids, while instance ids
    // carry upper-case ones.
    write(root / "2-1/idVendor", "05AC\n");
    write(root / "2-1/idProduct", "12a8\n");
    write(root / "2-1/manufacturer", "Apple Inc.\n");
    write(root / "2-1/product", "iPhone\n");
    write(root / "2-1/busnum", "2\n");
    write(root / "2-1/devnum", "17\n");
    write(root / "2-1:1.0/idVendor", "05ac\n");
    write(root / "1-4/idVendor", "18d1\n");
    write(root / "1-4/busnum", "x\n");  // unreadable numbers are 0, no product id is empty

    EXPECT_EQ(list_nodes(root), (std::vector<UsbNode>{{.node = "1-4", .vendor_id = "18d1"},
                                                      {.node = "2-1",
                                                       .vendor_id = "05ac",
                                                       .product_id = "12a8",
                                                       .manufacturer = "Apple Inc.",
                                                       .product = "iPhone",
                                                       .bus = 2,
                                                       .device = 17}}));
    EXPECT_TRUE(list_nodes(root / "missing").empty());
}

}  // namespace
}  // namespace qvx::usb
