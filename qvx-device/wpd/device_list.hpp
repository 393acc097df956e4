// The device list of the portable-device manager turned into `DeviceInfo` records: devices of
// the manager's own bus enumerator and USB mass-storage drives are dropped, names are read and
// trimmed, USB ids parsed, the family classified, and an Apple device is kept only through its
// interface id ("&mi_"), so that one iPhone is listed once. Runs on the manager thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/portable_devices/portable_devices.hpp"
#include "qvx-device/types.hpp"

namespace qvx::device {

// The devices the manager lists now, in its order, or the mapped error of the list calls.
DeviceResult<std::vector<DeviceInfo>> list_wpd_devices_job(pd::DeviceManager& manager);

// A per-device string as the list uses it: the text up to the first NUL, accepted only when
// its length with the terminator is 1 to 4,096 UTF-16 units, made valid UTF-8, trimmed; absent
// on failure or when blank.
std::optional<std::string> device_string(const pd::Result<std::string>& text);

}  // namespace qvx::device
