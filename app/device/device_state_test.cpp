/*
 * Pins the exact text of the history key, the sort order and the JSON sent to the page. The JSON
 * tests compare whole dumps, so a renamed key, a changed key order or a null turned into a missing
 * key fails them. The states are built by hand, with no `App`, lock or event involved.
 */
#include "app/device/device_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qvx::shell {
namespace {

// Sets only the id and name; each test fills in the optional fields it needs.
device::DeviceInfo info(std::string id, std::string name) {
    device::DeviceInfo d;
    d.id = std::move(id);
    d.name = std::move(name);
    return d;
}

TEST(DeviceHistoryKey, SerialWithVendorElseTheId) {
    device::DeviceInfo d = info("dev-1", "Phone");
    d.serial = "ABC123";
    d.usbVendorId = 0x05AC;
    EXPECT_EQ(device_history_key(d), "usb:05ac:ABC123");
    d.usbVendorId.reset();
    EXPECT_EQ(device_history_key(d), "usb:0000:ABC123");
    d.serial = "";
    EXPECT_EQ(device_history_key(d), "dev-1");
    d.serial.reset();
    EXPECT_EQ(device_history_key(d), "dev-1");
}

TEST(DeviceOrder, ByNameThenIdInByteOrder) {
    std::vector<device::DeviceInfo> list = {info("b", "iPhone 15"), info("z", "iPhone"),
                                            info("a", "Pixel 8"), info("y", "iPhone")};
    // "Pixel 8" comes first because 'P' (0x50) is below 'i' (0x69); "iPhone" precedes "iPhone 15"
    // as its prefix. The input has z before y, so a stable sort by name alone would keep that
    // order: y before z proves the id tie-break.
    std::stable_sort(list.begin(), list.end(), device_order_less);
    std::vector<std::string> ids;
    for (const auto& d : list)
        ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "y", "z", "b"}));
}

TEST(DeviceScreen, IdleBeforeAnySearch) {
    EXPECT_EQ(device_screen(DeviceState{}).dump(),
              R"({"phase":"idle","devices":[],"chargeOnly":[],"current":null,)"
              R"("capabilities":null,"error":null})");
    EXPECT_EQ(devices_changed_payload(DeviceState{}).dump(), R"({"devices":[],"chargeOnly":[]})");
}

TEST(DeviceScreen, EntriesInTheirKeyOrder) {
    DeviceState state;
    device::DeviceInfo d = info("id1", "Galaxy");
    d.serial = "R58";
    // Appears in two forms below: decimal 1256 in `usbVendorId`, and hex 04e8 in the history key.
    d.usbVendorId = 0x04E8;
    d.kind = device::DeviceKind::android;
    state.devices = {d};
    state.current = d;
    state.charge_only = {{"Apple", 0x05AC, std::nullopt, device::DeviceKind::iphone}};
    // The two flags differ so that swapping them in the output would be noticed.
    state.capabilities = device::Capabilities{true, false};
    state.error = CmdError{"deviceLocked", "locked"};
    state.phase = DevicePhase::accessDenied;
    const std::string entry =
        R"({"id":"id1","name":"Galaxy","manufacturer":null,"kind":"android",)"
        R"("usbVendorId":1256,"usbProductId":null,"historyKey":"usb:04e8:R58"})";
    EXPECT_EQ(device_screen(state).dump(),
              R"({"phase":"accessDenied","devices":[)" + entry +
                  R"(],"chargeOnly":[{"vendorId":1452,"productId":null,"kind":"iphone",)"
                  R"("vendorName":"Apple"}],"current":)" +
                  entry +
                  R"(,"capabilities":{"canDelete":true,"exposesOnlyCameraRoll":false},)"
                  R"("error":{"code":"deviceLocked","message":"locked"}})");
}

}  // namespace
}  // namespace qvx::shell
