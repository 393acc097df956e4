/*
 * Builds the device list in one pass over the manager's ids: refresh, fetch, filter, read the
 * strings, classify, fill a record. A failed refresh or fetch ends the job with a mapped error,
 * while a string that cannot be read only leaves its field absent or defaulted.
 */
#include "qvx-device/wpd/device_list.hpp"

#include "qvx-core/unicode.hpp"
#include "qvx-device/classify.hpp"
#include "qvx-device/wpd/device_error_map.hpp"

namespace qvx::device {
namespace {

// Code points from U+10000 up count as two units, the surrogate pair they need in UTF-16: "a"
// followed by U+1F600 gives 1 + 2 = 3.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = unicode::decode_one(text, pos);
        units += d.cp >= 0x10000 ? 2 : 1;
        pos += d.len;
    }
    return units;
}

}  // namespace

std::optional<std::string> device_string(const pd::Result<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string_view s = *text;
    s = s.substr(0, s.find('\0'));
    // Text of 4,095 units still passes, since the terminator makes 4,096. The count comes before
    // trimming, so surrounding blanks use up the limit too.
    const std::size_t length = utf16_units(s) + 1;  // with the terminating NUL
    if (length < 1 || length > 4096)
        return std::nullopt;
    const std::string valid = unicode::lossy_utf8(s);
    const std::string_view trimmed = unicode::trim_white_space(valid);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

DeviceResult<std::vector<DeviceInfo>> list_wpd_devices_job(pd::DeviceManager& manager) {
    if (auto r = manager.refresh_device_list(); !r)
        return device_error(device_error_from_failure(r.error(), WpdStage::General));
    auto ids = manager.get_devices();
    if (!ids)
        return device_error(device_error_from_failure(ids.error(), WpdStage::General));
    std::vector<DeviceInfo> out;
    for (const std::string& raw : *ids) {
        const std::string id = unicode::lossy_utf8(raw);
        const std::string lower = unicode::ascii_lower(id);
        if (lower.find("wpdbusenum") != std::string::npos ||
            lower.find("usbstor") != std::string::npos)
            continue;
        // The manager is asked with the raw id it handed out; the repaired copy may differ from it
        // and serves for matching, parsing and the record.
        const auto friendly = device_string(manager.device_friendly_name(raw));
        const auto manufacturer = device_string(manager.device_manufacturer(raw));
        const UsbIds usb = parse_usb_ids(id);
        const DeviceKind kind = classify_device(manufacturer, usb.vendorId, friendly);
        if (kind == DeviceKind::iphone && lower.find("&mi_") == std::string::npos)
            continue;
        DeviceInfo info;
        info.id = id;
        info.name = friendly.value_or(kind == DeviceKind::iphone ? "iPhone" : "Aparelho");
        info.manufacturer = manufacturer;
        info.serial = usb.serial;
        info.usbVendorId = usb.vendorId;
        info.usbProductId = usb.productId;
        info.kind = kind;
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace qvx::device
