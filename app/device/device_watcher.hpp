// The device watcher: every 2 seconds it looks whether the provider's change signature (the
// USB devices present) moved since its last complete look, and only then lists the connected
// devices and the charge-only phones in one look (a provider that cannot tell is asked every
// time), compares them with the previous successful answers and hands each difference to
// `on_device_change`, which keeps the device state's two lists, tells the page, notifies the
// desktop of a new phone (bringing the window forward when asked), logs the disconnection of
// the current device and lets the flow controller decide again.
//
// `watch_devices` knows nothing of the application: it is given the provider, the interval,
// the wait on its stop signal and the handler. It runs on the thread "qvx-device-watch", the
// only caller of the handler, and is the only writer of the device state's two lists. The
// handler never holds the device state lock while it sends, notifies, logs or calls the
// controller, and never waits on the window's loop.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/app.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

inline constexpr std::chrono::seconds kWatchInterval{2};
// Connections within this many whole seconds of the watcher's start are quiet.
inline constexpr std::chrono::seconds kQuietStart{3};

struct DeviceArrived {
    device::DeviceInfo device;
};
struct DeviceDeparted {
    device::DeviceInfo device;  // as the last listing that had it gave it
};
struct ChargeOnlyChanged {
    std::vector<device::ChargeOnlyEntry> entries;  // the whole new list, in watcher order
};
using DeviceChange = std::variant<DeviceArrived, DeviceDeparted, ChargeOnlyChanged>;

// Waits up to the given time for the stop signal; true when the watcher must stop.
using WatchStopWait = std::function<bool(std::chrono::nanoseconds)>;

// The charge-only order: vendor id, then product id (absent first); stable.
void sort_charge_only(std::vector<device::ChargeOnlyEntry>& entries);

// A failed look under an unchanged signature is tried again after this many rounds: none after
// the first failure, then 1, and at most 2. Where the USB devices cannot be read at all (no
// sysfs, as in some containers) the signature never moves, so a phone plugged in is only seen
// through such a retry: three rounds (six seconds) keeps it within the device search's twelve,
// while a look that keeps failing costs a third of what it did. A moved signature (a USB device
// came or went) ends the wait at once.
inline constexpr unsigned kMaxRetryDoublings = 8;
inline constexpr unsigned kMaxRetryRoundsToSkip = 2;
unsigned retry_rounds_to_skip(unsigned failures);

// The loop: when the provider's change signature moved (or it has none, or the last look
// failed, see `retry_rounds_to_skip`), list both lists at once, compare, call `handler` for
// departures (by id), arrivals (by id) and a changed charge-only list; wait; until `wait_stop`
// says stop. A failed listing changes nothing. Never fails.
void watch_devices(std::shared_ptr<device::DeviceProvider> provider,
                   std::chrono::nanoseconds interval, const WatchStopWait& wait_stop,
                   const std::function<void(DeviceChange)>& handler);

// The application's handler of one change.
void on_device_change(const App& app, DeviceChange change);

// The notification for a connected device: {title, body} in the interface language.
std::pair<std::string, std::string> device_connected_notification(const device::DeviceInfo& info);

// The set-up hook: starts "qvx-device-watch" over the state's provider with a 2-second
// interval and stores its handle in the state's watch slot. The error names why the thread
// could not start.
std::expected<void, std::string> start_device_watcher(const App& app);

}  // namespace qvx::shell
