// The USB devices present on the machine, as device instance ids in the form the device layer
// parses: "USB\VID_05AC&PID_12A8\<serial>" (upper case; a device without a usable serial gets
// an instance component holding '&', so that no serial is read from it). Read from
// /sys/bus/usb/devices; interface nodes ("1-1:1.0") and root hubs ("usb1") are not devices of
// their own and are skipped, as are nodes without a readable vendor id. Sorted by node name so
// that the order is stable from one call to the next. Never fails: an unreadable tree gives an
// empty or shorter list. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvx::usb {

inline constexpr const char* kSysUsbDevices = "/sys/bus/usb/devices";

// The instance ids of the devices under `root` (a tree shaped like /sys/bus/usb/devices).
std::vector<std::string> list_instance_ids(const std::filesystem::path& root = kSysUsbDevices);

}  // namespace qvx::usb
