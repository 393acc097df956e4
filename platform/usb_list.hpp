// The USB devices present on the machine, as device instance ids in the form the device layer
// parses: "USB\VID_05AC&PID_12A8\<serial>" (upper case; a device without a usable serial gets
// an instance component holding '&', so that no serial is read from it). Read from
// /sys/bus/usb/devices; interface nodes ("1-1:1.0") and root hubs ("usb1") are not devices of
// their own and are skipped, as are nodes without a readable vendor id. Sorted by node name so
// that the order is stable from one call to the next. Never fails: an unreadable tree gives an
// empty or shorter list. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvx::usb {

inline constexpr const char* kSysUsbDevices = "/sys/bus/usb/devices";
inline constexpr const char* kDevBusUsb = "/dev/bus/usb";

// The instance ids of the devices under `root` (a tree shaped like /sys/bus/usb/devices).
std::vector<std::string> list_instance_ids(const std::filesystem::path& root = kSysUsbDevices);

// One device as the kernel describes it: its node name ("1-2"), vendor and product ids (four
// lower-case hex digits, product empty when unreadable), the names its descriptors give (raw
// bytes, empty when absent) and its bus and device numbers (0 when unreadable), which name its
// device file under /dev/bus/usb.
struct UsbNode {
    std::string node;
    std::string vendor_id;
    std::string product_id;
    std::string manufacturer;
    std::string product;
    int bus = 0;
    int device = 0;
    bool operator==(const UsbNode&) const = default;
};

// The devices under `root`, skipped and ordered as `list_instance_ids` does.
std::vector<UsbNode> list_nodes(const std::filesystem::path& root = kSysUsbDevices);
// The same, or nothing when `root` itself cannot be read (a container without /sys/bus/usb): an
// empty list says nothing is plugged in, this says the devices cannot be known here.
std::optional<std::vector<UsbNode>> read_nodes(const std::filesystem::path& root = kSysUsbDevices);
// A short text that changes whenever a USB device comes or goes (its node name and its bus and
// device numbers, which a re-plug renews) and whenever the access rules of a device's node under
// `dev_root` change (udev sets them just after the device appears, and until then a phone can
// be seen but not asked what it is). Costs one folder read, one small file read and one stat
// per device, and never touches a device. Unreadable parts are left out.
std::string device_signature(const std::filesystem::path& root = kSysUsbDevices,
                             const std::filesystem::path& dev_root = kDevBusUsb);

}  // namespace qvx::usb
