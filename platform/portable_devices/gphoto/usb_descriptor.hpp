// The USB descriptor strings of the device behind a libgphoto2 USB port ("usb:001,005"), read
// from the sysfs device tree: vendor and product ids, serial, manufacturer and product names.
// Reading them never touches the device itself. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/portable_devices/gphoto/camera_api.hpp"
#include "platform/usb_list.hpp"

namespace qvx::pd::gphoto {

// Fills the USB fields of `camera` from the node of `root` (shaped like /sys/bus/usb/devices)
// whose bus and device numbers match its port; leaves them empty when none matches.
void fill_usb_descriptor(DetectedCamera& camera,
                         const std::filesystem::path& root = usb::kSysUsbDevices);

}  // namespace qvx::pd::gphoto
