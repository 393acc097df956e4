// The USB side of device identification: the present USB devices with their vendor and
// product ids, and the phones among them that no portable device accounts for (plugged in for
// charging only, or without a driver). Safe from any thread; `list_usb_devices` reads the
// system's USB list and takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qvx-device/types.hpp"

namespace qvx::device {

// One present USB device.
struct UsbDevice {
    std::uint16_t vendorId = 0;
    std::optional<std::uint16_t> productId;
    std::string instanceId;  // the device instance id, as the system gives it

    bool operator==(const UsbDevice&) const = default;
};

// Where the device instance ids come from (the system's USB list by default; tests pass a
// fixed list or a fake tree).
using UsbInstanceIds = std::function<std::vector<std::string>()>;

// The system's USB list (/sys/bus/usb/devices).
UsbInstanceIds system_usb_instance_ids();

// The present devices, in enumeration order: interface entries ("&MI_") are skipped, and so is
// every id without a vendor id; at most 4,097 ids are looked at. Never fails.
std::vector<UsbDevice> list_usb_devices(const UsbInstanceIds& instance_ids);
std::vector<UsbDevice> list_usb_devices();

// True for an Apple phone's product id (0x1200-0x12FF).
bool is_apple_phone_product(std::optional<std::uint16_t> product_id);

// The phones on USB that the portable-device list does not account for, in USB order: Apple
// devices with a phone product id and the Android makers' devices, each matched off against
// one listed device of the same vendor id.
std::vector<ChargeOnlyEntry> charge_only_phones(const std::vector<DeviceInfo>& listed,
                                                const std::vector<UsbDevice>& usb);

}  // namespace qvx::device
