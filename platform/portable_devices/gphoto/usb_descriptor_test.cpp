/*
 * Builds a small imitation of the sysfs tree in a temporary directory and checks which node a port
 * selects. Ports that match nothing or cannot be parsed must leave the vendor id empty.
 */
#include "platform/portable_devices/gphoto/usb_descriptor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/testing/temp_dir.hpp"

namespace qvx::pd::gphoto {
namespace {

// Writes one file per attribute, each ending in a newline as sysfs does, so the reader's line
// handling is exercised too.
void node(const std::filesystem::path& dir, const std::map<std::string, std::string>& attrs) {
    std::filesystem::create_directories(dir);
    for (const auto& [name, value] : attrs)
        std::ofstream(dir / name) << value << "\n";
}

TEST(FillUsbDescriptor, FindsTheNodeOfThePort) {
    testing_support::TempDir tmp;
    // Shares bus 1 with the wanted node and differs only in devnum, so a match on the bus alone
    // would return "OTHER".
    node(tmp.path() / "1-1", {{"busnum", "1"},
                              {"devnum", "4"},
                              {"idVendor", "18d1"},
                              {"idProduct", "4ee1"},
                              {"serial", "OTHER"}});
    node(tmp.path() / "1-2", {{"busnum", "1"},
                              {"devnum", "5"},
                              {"idVendor", "04e8"},
                              {"idProduct", "6860"},
                              {"serial", "R58M123ABC"},
                              {"manufacturer", "SAMSUNG"},
                              {"product", "SAMSUNG_Android"}});
    // An interface node has no busnum or devnum and must be passed over.
    node(tmp.path() / "1-2:1.0", {{"bInterfaceClass", "06"}});

    DetectedCamera c{.model = "m", .port = "usb:001,005"};
    fill_usb_descriptor(c, tmp.path());
    EXPECT_EQ(c.vendor_id, 0x04e8);
    EXPECT_EQ(c.product_id, 0x6860);
    EXPECT_EQ(c.serial, "R58M123ABC");
    EXPECT_EQ(c.manufacturer, "SAMSUNG");
    EXPECT_EQ(c.product, "SAMSUNG_Android");
    EXPECT_EQ(c.usb_path, "1-2");  // its place on the USB tree

    // In order: no such device, no comma, no comma again, another prefix, and numbers that are not
    // decimal.
    for (const char* port : {"usb:001,009", "usb:", "usb:1", "disk:/x", "usb:a,b"}) {
        DetectedCamera other{.model = "m", .port = port};
        fill_usb_descriptor(other, tmp.path());
        EXPECT_FALSE(other.vendor_id) << port;
    }
}

}  // namespace
}  // namespace qvx::pd::gphoto
