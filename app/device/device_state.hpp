// The device flow's records in the shared state: `DeviceState` (the listed devices, the
// charge-only phones, the device the flow works with, its capabilities, the last open error,
// the search and watcher start instants, the flow token and the phase) and `SessionSlot` (the
// one open device session with its number). Also what the page receives of them: the device
// entry, the charge-only entry, the device screen and the devices-changed payload, the history
// key of a device, and the two events "qvx://device-state" and "qvx://devices-changed".
//
// Threads: `DeviceState` sits behind its own lock in `AppState`; the builders here read a state
// the caller has locked and return plain values. `SessionSlot` has its own mutex; its counter
// is atomic and read without it. The emitters take the device state lock only to copy, and
// send after releasing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device/flow_runtime.hpp"
#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

class App;

// Where the device flow stands.
enum class DevicePhase : std::uint8_t {
    idle,
    searching,
    notFound,
    chargeOnly,
    driverMissing,
    choosing,
    connecting,
    locked,
    accessDenied,
    ready,
    error,
};

// "idle", "searching", "notFound", ... as the page receives it.
std::string_view device_phase_text(DevicePhase phase);

struct DeviceState {
    std::vector<device::DeviceInfo> devices;           // written by the watcher only
    std::vector<device::ChargeOnlyEntry> charge_only;  // written by the watcher only
    std::optional<device::DeviceInfo> current;         // being opened, or open
    std::optional<device::Capabilities> capabilities;  // of the open session
    std::optional<CmdError> error;                     // why the last open failed
    std::optional<FlowClock::time_point> search_started_at;
    std::optional<FlowClock::time_point> watch_started_at;  // set once by set-up
    std::uint64_t flow_token = 0;                           // only grows
    DevicePhase phase = DevicePhase::idle;
};

// The holder of the one open device session. `session` and `number` are guarded by `mutex`;
// `session_counter` is the highest session number handed out (numbers start at 1).
struct SessionSlot {
    std::mutex mutex;
    std::unique_ptr<device::DeviceSession> session;
    std::uint64_t number = 0;
    std::atomic<std::uint64_t> session_counter{0};
};

// A deep copy of the record.
device::DeviceInfo clone_device_info(const device::DeviceInfo& info);

// "usb:" + the vendor id as four lower-case hex digits ("0000" when absent) + ":" + the serial
// as given, when the serial is present and not empty; otherwise the device id.
std::string device_history_key(const device::DeviceInfo& info);

// The device order: by name, then by id, both as bytes (a prefix first).
bool device_order_less(const device::DeviceInfo& a, const device::DeviceInfo& b);

// {"id", "name", "manufacturer", "kind", "usbVendorId", "usbProductId", "historyKey"}.
host::Json to_device_entry(const device::DeviceInfo& info);
host::Json to_device_entries(const std::vector<device::DeviceInfo>& devices);

// {"vendorId", "productId", "kind", "vendorName"}.
host::Json to_charge_only_entry(const device::ChargeOnlyEntry& entry);

// {"code", "message"}, or null.
host::Json error_json(const std::optional<CmdError>& error);

// The flow as the page receives it: {"phase", "devices", "chargeOnly", "current",
// "capabilities", "error"}. Built from a state the caller has locked.
host::Json device_screen(const DeviceState& state);

// {"devices", "chargeOnly"}, from a state the caller has locked.
host::Json devices_changed_payload(const DeviceState& state);

// The device screen of the current state (the lock taken and released here).
host::Json device_screen_snapshot(const App& app);

// Sends "qvx://device-state" with the device screen; a failure is ignored.
void emit_device_state(const App& app);

// Sends "qvx://devices-changed" with the devices-changed payload; a failure is ignored.
void emit_devices_changed(const App& app);

}  // namespace qvx::shell
