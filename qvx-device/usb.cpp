/*
 * Finds phones that are on the USB bus but not accounted for by the list of portable devices.
 * Instance ids are first parsed into vendor and product ids, then `charge_only_phones` keeps the
 * phones and cancels them against the listed devices by vendor. No state is kept between calls.
 */
#include "qvx-device/usb.hpp"

#include <map>

#include "platform/usb_list.hpp"
#include "qvx-device/classify.hpp"

namespace qvx::device {

UsbInstanceIds system_usb_instance_ids() {
    return [] { return usb::list_instance_ids(); };
}

std::vector<UsbDevice> list_usb_devices(const UsbInstanceIds& instance_ids) {
    std::vector<UsbDevice> out;
    // Calling an empty `std::function` would throw, so a missing source counts as no devices.
    const std::vector<std::string> ids = instance_ids ? instance_ids() : std::vector<std::string>{};
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const std::string& id = ids[index];
        // The search below must ignore case, while the stored id has to keep its own, hence a
        // copy.
        std::string upper(id);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (upper.find("&MI_") != std::string::npos)
            continue;
        const UsbIds parsed = parse_usb_ids(id);
        if (parsed.vendorId)
            out.push_back(UsbDevice{*parsed.vendorId, parsed.productId, id});
        if (index >= 4096)
            break;
    }
    return out;
}

std::vector<UsbDevice> list_usb_devices() {
    return list_usb_devices(system_usb_instance_ids());
}

bool is_apple_phone_product(std::optional<std::uint16_t> product_id) {
    // The high byte decides: 0x12A8 gives 0x12 and passes, 0x1460 gives 0x14 and does not, and a
    // missing id fails.
    return product_id && (*product_id >> 8) == 0x12;
}

std::vector<ChargeOnlyEntry> charge_only_phones(const std::vector<DeviceInfo>& listed,
                                                const std::vector<UsbDevice>& usb) {
    std::map<std::uint16_t, std::size_t> count;
    for (const auto& d : listed)
        if (d.usbVendorId)
            ++count[*d.usbVendorId];
    std::vector<ChargeOnlyEntry> out;
    for (const auto& u : usb) {
        ChargeOnlyEntry entry;
        if (u.vendorId == kAppleVendorId && is_apple_phone_product(u.productId)) {
            entry = ChargeOnlyEntry{"Apple", u.vendorId, u.productId, DeviceKind::iphone};
        } else if (is_android_vendor(u.vendorId)) {
            entry = ChargeOnlyEntry{vendor_name(u.vendorId), u.vendorId, u.productId,
                                    DeviceKind::android};
        } else {
            continue;
        }
        // The count goes down only for entries already taken as phones, so an Apple device that is
        // no phone uses up no match. With one listed Samsung and two on USB, the first is dropped
        // and the second reported.
        auto it = count.find(u.vendorId);
        if (it != count.end() && it->second > 0) {
            --it->second;
            continue;
        }
        out.push_back(entry);
    }
    return out;
}

}  // namespace qvx::device
