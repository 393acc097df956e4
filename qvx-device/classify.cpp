/*
 * Reads USB ids and a serial out of a device id string and sorts devices into families.
 * parse_usb_ids searches a lower-cased copy for the tags but cuts the serial from the original
 * string, so its letter case survives. classify_device works from values handed to it separately
 * and shares only the vendor table with the rest. Missing or malformed parts come back as absent
 * values, not as errors.
 */
#include "qvx-device/classify.hpp"

#include <algorithm>
#include <vector>

#include "qvx-core/unicode.hpp"

namespace qvx::device {

std::optional<std::uint16_t> parse_hex_id(std::string_view lower_id, std::string_view tag) {
    const auto at = lower_id.find(tag);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = at + tag.size(); i < lower_id.size() && digits < 4; ++i, ++digits) {
        const char c = lower_id[i];
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            break;
        // "05ac" builds up as 0, 5, 90, 1452, which is 0x05AC. With at most four digits the value
        // fits 16 bits, so the final cast loses nothing.
        value = value * 16 + d;
    }
    if (digits != 4)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

namespace {

// Empty pieces are kept, so neighbours in the result are true neighbours in the text: "a##b" gives
// "a", "" and "b". The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

UsbIds parse_usb_ids(std::string_view id) {
    const std::string lower = unicode::ascii_lower(id);
    UsbIds ids;
    ids.vendorId = parse_hex_id(lower, "vid_");
    ids.productId = parse_hex_id(lower, "pid_");
    if (!ids.vendorId)
        return ids;
    const char sep = lower.find('#') != std::string::npos ? '#' : '\\';
    const auto parts = split(id, sep);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (unicode::ascii_lower(parts[i]).find("vid_") == std::string::npos)
            continue;
        if (i + 1 < parts.size()) {
            const std::string_view next = parts[i + 1];
            // A component such as "7&2a7d4f0&0&0000" is thus not taken for a serial, nor is a
            // braced GUID.
            if (!next.empty() && next.find('&') == std::string_view::npos && next.front() != '{')
                ids.serial = std::string(next);
        }
        // Only the first component with the tag counts, even if it yielded no serial.
        break;
    }
    return ids;
}

std::string_view vendor_name(std::uint16_t vendor_id) {
    for (const auto& v : PHONE_VENDORS)
        if (v.id == vendor_id)
            return v.name;
    return "Apple";
}

bool is_android_vendor(std::uint16_t vendor_id) {
    return std::any_of(std::begin(PHONE_VENDORS), std::end(PHONE_VENDORS),
                       [&](const PhoneVendor& v) { return v.id == vendor_id; });
}

DeviceKind classify_device(const std::optional<std::string>& manufacturer,
                           std::optional<std::uint16_t> vendor_id,
                           const std::optional<std::string>& friendly_name) {
    // An absent vendor id compares unequal here, so it falls through to the text rules.
    if (vendor_id == kAppleVendorId)
        return DeviceKind::iphone;
    if (manufacturer &&
        unicode::to_lower(unicode::trim_white_space(*manufacturer)).starts_with("apple"))
        return DeviceKind::iphone;
    // Standing before the name rules, this makes 0x04E8 with the name "iPhone" an android;
    // standing after the manufacturer rule, it leaves 0x04E8 with "Apple" an iphone.
    if (vendor_id && is_android_vendor(*vendor_id))
        return DeviceKind::android;
    if (!friendly_name)
        return DeviceKind::unknown;
    const std::string name = unicode::to_lower(unicode::trim_white_space(*friendly_name));
    if (name.starts_with("iphone") || name.starts_with("ipad") || name.starts_with("ipod"))
        return DeviceKind::iphone;
    return DeviceKind::unknown;
}

}  // namespace qvx::device
