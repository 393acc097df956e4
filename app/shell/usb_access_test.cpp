// "Check USB access": the devices and access rules the application sees, over a made-up sysfs
// and /dev tree.
#include "app/shell/usb_access.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/shell/testing/shell_fixture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::shell {
namespace {

using host::Json;
namespace stdfs = std::filesystem;

// The folders come first because `ofstream` does not create them. The stream is a temporary,
// closed at the end of its statement, so the text is written out before the report reads it.
void write(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Four devices cover the outcomes: accessible, denied, numbered but without a device file, and
// without numbers.
TEST(UsbAccess, ReportsEachDeviceFileAndTheRules) {
    qvx::testing_support::TempDir tmp;
    const UsbAccessPlaces places{.devices = tmp.path() / "sys",
                                 .device_files = tmp.path() / "dev",
                                 .rules = {tmp.path() / "rules/60-libgphoto2-6.rules",
                                           tmp.path() / "hwdb/20-libgphoto2-6.hwdb"}};
    const auto sys = places.devices;
    write(sys / "1-1/idVendor", "05ac\n");
    write(sys / "1-1/idProduct", "12a8\n");
    write(sys / "1-1/manufacturer", "Apple Inc.\n");
    write(sys / "1-1/product", "iPhone\n");
    write(sys / "1-1/busnum", "1\n");
    write(sys / "1-1/devnum", "5\n");
    write(sys / "1-2/idVendor", "18d1\n");
    write(sys / "1-2/idProduct", "4ee1\n");
    // No manufacturer is written, so the name is the product alone; the byte 0xFF is not valid
    // UTF-8 and must come back as U+FFFD.
    write(sys / "1-2/product", "Pixel \xff\n");
    write(sys / "1-2/busnum", "1\n");
    write(sys / "1-2/devnum", "7\n");
    write(sys / "2-1/idVendor", "046d\n");  // no names, no device file
    write(sys / "2-1/busnum", "2\n");
    write(sys / "2-1/devnum", "3\n");
    // Without `busnum` and `devnum` no path can be formed, so `deviceFile` is null, whereas 2-1
    // above still reports the path it would have.
    write(sys / "3-1/idVendor", "0bda\n");  // numbers unknown
    // Empty files are enough: the report looks at whether they exist and leaves permission to the
    // check passed in.
    write(places.device_files / "001/005", "");
    write(places.device_files / "001/007", "");
    // Only the first rule file is created, so the report must show one present and one missing.
    write(places.rules[0], "# rules\n");

    // A set of allowed paths replaces real permissions, so the result does not depend on the user
    // who runs the test.
    const std::set<stdfs::path> allowed{places.device_files / "001/005"};
    const Json report =
        usb_access_report(places, [&](const stdfs::path& p) { return allowed.contains(p); });

    const std::string dev = places.device_files.string();
    EXPECT_EQ(report["listed"], true);
    EXPECT_EQ(report["devices"], Json::parse(R"([
                {"name": "Apple Inc. iPhone", "vendorId": "05ac", "productId": "12a8",
                 "deviceFile": ")" + dev + R"(/001/005", "access": "ok"},
                {"name": "Pixel \ufffd", "vendorId": "18d1", "productId": "4ee1",
                 "deviceFile": ")" + dev + R"(/001/007", "access": "denied"},
                {"name": null, "vendorId": "046d", "productId": null,
                 "deviceFile": ")" + dev + R"(/002/003", "access": "noFile"},
                {"name": null, "vendorId": "0bda", "productId": null,
                 "deviceFile": null, "access": "noFile"}])"));
    // The outer parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(report["rules"],
              (Json::array({{{"path", places.rules[0].string()}, {"present", true}},
                            {{"path", places.rules[1].string()}, {"present", false}}})));
}

// A machine whose USB devices cannot be listed (a container without /sys/bus/usb) is not one
// with nothing plugged in; an empty but readable tree is.
TEST(UsbAccess, TellsDevicesThatCannotBeListedFromNoneSeen) {
    qvx::testing_support::TempDir tmp;
    stdfs::create_directories(tmp.path() / "empty");
    // Both trees give an empty `devices`, so `listed` alone tells them apart.
    for (const auto& [devices, listed] :
         {std::pair{tmp.path() / "missing", false}, std::pair{tmp.path() / "empty", true}}) {
        const UsbAccessPlaces places{.devices = devices, .device_files = tmp.path() / "dev"};
        const Json report = usb_access_report(places, [](const stdfs::path&) { return true; });
        EXPECT_EQ(report["listed"], listed) << devices;
        EXPECT_EQ(report["devices"], Json::array()) << devices;
    }
}

// This one reads the real machine, whose devices are unknown, so it checks only that `devices` is
// an array and tests exact values on the fixed rule paths.
TEST(UsbAccess, TheCommandAnswersTheSystemsReportWithNoWindowsPath) {
    testing_support::ShellFixture shell;
    const auto answer = shell.invoke("qvx_open_device_manager");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value["devices"].is_array());
    // An assertion that stops the test, since the next line indexes the first rule.
    ASSERT_EQ(answer.value["rules"].size(), 2u);
    EXPECT_EQ(answer.value["rules"][0]["path"], Json("/lib/udev/rules.d/60-libgphoto2-6.rules"));
    EXPECT_EQ(answer.value.dump().find("System32"), std::string::npos);
}

}  // namespace
}  // namespace qvx::shell
