// Whether the open device is still plugged in, and what that says about a failure of it.
// libgphoto2 words a phone that stops answering as a lost connection once its port gives up,
// and often an unplug as a failure it cannot explain: only whether the device is still
// plugged in tells them apart. The listing and the download tell them apart by the same rule
// (`explained_by_presence`), which rests on the device list alone, never on how soon or how late
// it was asked: a lost connection is believed only of a device the list no longer holds.
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/app.hpp"
#include "qvx-device/types.hpp"

namespace qvx::shell {

enum class DevicePresence : std::uint8_t { plugged_in, unplugged, unknown };

// Whether the provider, asked now, still lists the device `device_id`; `unknown` without a
// provider, or when the list fails. Asked of the device a job or a read was about, not of the
// flow's current one, which the device watcher clears as soon as it sees that device leave.
// Waits for the provider's answer: call it with no lock held.
DevicePresence device_presence(const App& app, const std::string& device_id);

// Whether `presence` can change what a failure of this kind means, so that it is worth asking.
bool presence_explains(device::DeviceErrorKind reported);

// What a failure reported as `reported` was, given the device's presence after it: a lost
// connection of a device still plugged in, or that the list could not rule out, is one that
// stopped answering (`Timeout`); a failure the device layer could not explain (`Other`) of a
// device no longer plugged in is the unplug (`Disconnected`). Any other kind stays.
device::DeviceErrorKind explained_by_presence(device::DeviceErrorKind reported,
                                              DevicePresence presence);

}  // namespace qvx::shell
