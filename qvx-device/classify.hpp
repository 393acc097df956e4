// Telling phones apart by their USB identity: the vendor and product ids and the serial read
// out of a Plug and Play id, the table of phone makers, and the device family from the vendor
// id, the manufacturer text and the friendly name. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qvx-device/types.hpp"

namespace qvx::device {

inline constexpr std::uint16_t kAppleVendorId = 0x05AC;

struct PhoneVendor {
    std::uint16_t id;
    std::string_view name;
};

// The Android phone makers, in this order.
inline constexpr PhoneVendor PHONE_VENDORS[] = {
    {0x04E8, "Samsung"},
    {0x18D1, "Google"},
    {0x2717, "Xiaomi"},
    {0x22B8, "Motorola"},
};

// What a Plug and Play id says about the USB device behind it.
struct UsbIds {
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::optional<std::string> serial;  // keeps its letter case

    bool operator==(const UsbIds&) const = default;
};

// The vendor id (after "vid_"), the product id (after "pid_") and the serial: the
// '#'-separated (else '\'-separated) component right after the one holding "vid_", unless it
// is empty, holds '&' or begins with '{'. Tags are found case-insensitively.
UsbIds parse_usb_ids(std::string_view id);

// The four hex digits after the first `tag` of `lower_id` (already ASCII lower-cased);
// absent when the tag is missing or fewer than four hex digits follow it.
std::optional<std::uint16_t> parse_hex_id(std::string_view lower_id, std::string_view tag);

// The maker's name of a phone vendor id: the table's name, "Apple" for every other id.
std::string_view vendor_name(std::uint16_t vendor_id);

// True when `vendor_id` is one of the Android phone makers of the table.
bool is_android_vendor(std::uint16_t vendor_id);

// The device family; the first rule that applies wins: Apple's vendor id; a manufacturer
// beginning with "apple" (trimmed, lower-cased); an Android maker's vendor id; no friendly
// name: unknown; a friendly name beginning with "iphone", "ipad" or "ipod"; else unknown.
DeviceKind classify_device(const std::optional<std::string>& manufacturer,
                           std::optional<std::uint16_t> vendor_id,
                           const std::optional<std::string>& friendly_name);

}  // namespace qvx::device
