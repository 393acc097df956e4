/*
 * Turns the device flow's state into the JSON the page receives and sends it as events. Builders
 * for a single record feed the list builders, and those feed the screen and the devices-changed
 * payload, so an entry has the same shape wherever it appears. The builders work only on the
 * values passed in; the snapshot and the emitters go through `App` to copy the state under its
 * lock, then build the JSON from the copy.
 */
#include "app/device/device_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/shell/app.hpp"

namespace qvx::shell {

std::string_view device_phase_text(DevicePhase phase) {
    switch (phase) {
        case DevicePhase::idle:
            return "idle";
        case DevicePhase::searching:
            return "searching";
        case DevicePhase::notFound:
            return "notFound";
        case DevicePhase::chargeOnly:
            return "chargeOnly";
        case DevicePhase::driverMissing:
            return "driverMissing";
        case DevicePhase::choosing:
            return "choosing";
        case DevicePhase::connecting:
            return "connecting";
        case DevicePhase::locked:
            return "locked";
        case DevicePhase::accessDenied:
            return "accessDenied";
        case DevicePhase::ready:
            return "ready";
        // Leaves the switch to share the final return, so a value outside the enumerators also
        // reads "error". With no default case, a compiler that warns about unhandled enumerators
        // can point at a newly added phase.
        case DevicePhase::error:
            break;
    }
    return "error";
}

device::DeviceInfo clone_device_info(const device::DeviceInfo& info) {
    return info;
}

std::string device_history_key(const device::DeviceInfo& info) {
    // An empty serial is treated like a missing one: otherwise such devices of one vendor would
    // all share a key like "usb:05ac:".
    if (info.serial && !info.serial->empty())
        return fmt::format("usb:{:04x}:{}", info.usbVendorId.value_or(0), *info.serial);
    return info.id;
}

bool device_order_less(const device::DeviceInfo& a, const device::DeviceInfo& b) {
    // Names decide first and the id only breaks a tie. Two records equal in both compare false
    // either way, as the standard sorts require.
    if (a.name != b.name)
        return a.name < b.name;
    return a.id < b.id;
}

namespace {

// Tests presence, not the value: a present 0 is written as 0, and only an absent value becomes
// null. The key therefore stays in the entry either way.
host::Json optional_json(const auto& value) {
    return value ? host::Json(*value) : host::Json(nullptr);
}

}  // namespace

host::Json to_device_entry(const device::DeviceInfo& info) {
    // The order of these assignments shows in the dumped text, which the tests compare exactly.
    host::Json entry = host::Json::object();
    entry["id"] = info.id;
    entry["name"] = info.name;
    entry["manufacturer"] = optional_json(info.manufacturer);
    entry["kind"] = std::string(device::device_kind_text(info.kind));
    entry["usbVendorId"] = optional_json(info.usbVendorId);
    entry["usbProductId"] = optional_json(info.usbProductId);
    entry["historyKey"] = device_history_key(info);
    return entry;
}

host::Json to_device_entries(const std::vector<device::DeviceInfo>& devices) {
    // Starts as an explicit array so that an empty list is sent as [] and not as null.
    host::Json list = host::Json::array();
    for (const auto& info : devices)
        list.push_back(to_device_entry(info));
    return list;
}

host::Json to_charge_only_entry(const device::ChargeOnlyEntry& row) {
    host::Json entry = host::Json::object();
    entry["vendorId"] = row.vendorId;
    entry["productId"] = optional_json(row.productId);
    entry["kind"] = std::string(device::device_kind_text(row.kind));
    entry["vendorName"] = std::string(row.vendorName);
    return entry;
}

host::Json error_json(const std::optional<CmdError>& error) {
    if (!error)
        return nullptr;
    host::Json object = host::Json::object();
    object["code"] = std::string(error->code);
    object["message"] = error->message;
    return object;
}

namespace {

host::Json charge_only_entries(const std::vector<device::ChargeOnlyEntry>& rows) {
    host::Json list = host::Json::array();
    for (const auto& row : rows)
        list.push_back(to_charge_only_entry(row));
    return list;
}

}  // namespace

host::Json device_screen(const DeviceState& state) {
    host::Json screen = host::Json::object();
    screen["phase"] = std::string(device_phase_text(state.phase));
    screen["devices"] = to_device_entries(state.devices);
    screen["chargeOnly"] = charge_only_entries(state.charge_only);
    // Taken from its own field, not looked up in `devices`, so the open device is still shown when
    // the list does not hold it.
    screen["current"] = state.current ? to_device_entry(*state.current) : host::Json(nullptr);
    if (state.capabilities) {
        host::Json caps = host::Json::object();
        caps["canDelete"] = state.capabilities->canDelete;
        caps["exposesOnlyCameraRoll"] = state.capabilities->exposesOnlyCameraRoll;
        screen["capabilities"] = std::move(caps);
    } else {
        screen["capabilities"] = nullptr;
    }
    screen["error"] = error_json(state.error);
    return screen;
}

host::Json devices_changed_payload(const DeviceState& state) {
    host::Json payload = host::Json::object();
    payload["devices"] = to_device_entries(state.devices);
    payload["chargeOnly"] = charge_only_entries(state.charge_only);
    return payload;
}

host::Json device_screen_snapshot(const App& app) {
    // The copy is taken under the lock; the JSON is built after it is released.
    const DeviceState copy = app_state(app).device.snapshot();
    return device_screen(copy);
}

void emit_device_state(const App& app) {
    (void)app.host().emit("qvx://device-state", device_screen_snapshot(app));
}

void emit_devices_changed(const App& app) {
    // A scratch state with just the two lists filled, which is all the payload reads. Both are
    // copied in one locked call, so they belong to the same moment.
    DeviceState lists;
    app_state(app).device.with([&](const DeviceState& state) {
        lists.devices = state.devices;
        lists.charge_only = state.charge_only;
    });
    (void)app.host().emit("qvx://devices-changed", devices_changed_payload(lists));
}

}  // namespace qvx::shell
