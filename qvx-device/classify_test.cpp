/*
 * Checks id parsing, device classification and vendor names with fixed examples. The larger tests
 * run tables of cases through one loop and use EXPECT, so one failing row doesn't hide the others.
 * Rows that combine conflicting inputs pin down the order of the rules, and a reordering in the
 * classifier shows up there.
 */
#include "qvx-device/classify.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qvx::device {
namespace {

using std::nullopt;

TEST(ParseUsbIds, Examples) {
    struct Case {
        std::string id;
        UsbIds ids;
    };
    // The rows cover both separators, and "MixedCase" proves that upper-case tags are found while
    // the serial keeps its case. The "mi_00" row has '&' in the next component, so no serial is
    // expected.
    const std::vector<Case> cases = {
        {"\\\\?\\usb#vid_04e8&pid_6860#R58M123ABC#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
         {0x04E8, 0x6860, "R58M123ABC"}},
        {"\\\\?\\usb#vid_05ac&pid_12a8&mi_00#7&2a7d4f0&0&0000#{6ac27878-a6fa-4155-ba85-"
         "f98f491d4f33}",
         {0x05AC, 0x12A8, nullopt}},
        {"USB\\VID_05AC&PID_12A8\\00008030001C", {0x05AC, 0x12A8, "00008030001C"}},
        {"usb#vid_18d1&pid_4ee1#{guid}", {0x18D1, 0x4EE1, nullopt}},  // brace: no serial
        {"usb#vid_18d1&pid_4ee1#", {0x18D1, 0x4EE1, nullopt}},        // empty: no serial
        {"usb#vid_18d1&pid_4ee1", {0x18D1, 0x4EE1, nullopt}},         // nothing after it
        {"usb#vid_5ac&pid_12a8#SERIAL", {nullopt, 0x12A8, nullopt}},  // no vendor: no serial
        {"USB\\ROOT_HUB30\\4&1234", {nullopt, nullopt, nullopt}},
        {"usb#VID_05AC&PID_12A8#MixedCase", {0x05AC, 0x12A8, "MixedCase"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_usb_ids(c.id), c.ids) << c.id;
}

TEST(ParseHexId, ReadsExactlyFourDigits) {
    // The fifth digit is ignored, not treated as an error.
    EXPECT_EQ(parse_hex_id("usb#vid_05ac5&pid", "vid_"), 0x05AC);
    EXPECT_EQ(parse_hex_id("usb#vid_5ac&pid", "vid_"), nullopt);
    EXPECT_EQ(parse_hex_id("usb#vid_", "vid_"), nullopt);
    EXPECT_EQ(parse_hex_id("usb#pid_ffff", "vid_"), nullopt);
    // 'x' ends the first match with no digits read, and the search does not go on to the valid
    // "vid_1234".
    EXPECT_EQ(parse_hex_id("vid_x123&vid_1234", "vid_"), nullopt);  // only the first tag counts
    // Upper-case digits are accepted as well, although callers normally pass lower-cased text.
    EXPECT_EQ(parse_hex_id("pid_FfFf", "pid_"), 0xFFFF);
}

TEST(ClassifyDevice, RulesInOrder) {
    struct Case {
        std::optional<std::string> manufacturer;
        std::optional<std::uint16_t> vendor;
        std::optional<std::string> name;
        DeviceKind kind;
    };
    const auto I = DeviceKind::iphone, A = DeviceKind::android, U = DeviceKind::unknown;
    // "iPo" is one letter short of a known prefix, and "Google" with 0x9999 shows that a maker's
    // name alone decides nothing.
    const std::vector<Case> cases = {
        {"Samsung", 0x05AC, "Galaxy", I},  // Apple's vendor id wins over everything
        {"  aPPle Inc.", nullopt, nullopt, I},
        {"Apple", 0x04E8, nullopt, I},  // manufacturer before the Android vendor ids
        {nullopt, 0x04E8, "iPhone", A},
        {nullopt, 0x18D1, nullopt, A},
        {nullopt, 0x2717, nullopt, A},
        {nullopt, 0x22B8, nullopt, A},
        {"Samsung", nullopt, "Galaxy S10", U},  // only the vendor id makes an Android
        {nullopt, 0x1234, nullopt, U},
        {nullopt, nullopt, " IPAD de Ana", I},
        {nullopt, nullopt, "iPod touch", I},
        {nullopt, nullopt, "iphone", I},
        {nullopt, nullopt, "iPo", U},
        {"Google", 0x9999, "Pixel", U},
    };
    // Absent texts print as "-", so a failing row can still be recognised.
    for (const auto& c : cases)
        EXPECT_EQ(classify_device(c.manufacturer, c.vendor, c.name), c.kind)
            << c.manufacturer.value_or("-") << " " << c.name.value_or("-");
}

TEST(VendorName, TableAndAppleDefault) {
    EXPECT_EQ(vendor_name(0x04E8), "Samsung");
    EXPECT_EQ(vendor_name(0x18D1), "Google");
    EXPECT_EQ(vendor_name(0x2717), "Xiaomi");
    EXPECT_EQ(vendor_name(0x22B8), "Motorola");
    EXPECT_EQ(vendor_name(0x05AC), "Apple");
    // An id outside the table gets the same name as Apple's own id, so the name can't serve to
    // recognise a vendor.
    EXPECT_EQ(vendor_name(0x1234), "Apple");
}

}  // namespace
}  // namespace qvx::device
