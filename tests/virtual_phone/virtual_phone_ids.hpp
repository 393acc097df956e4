// The USB identity of each kind of virtual phone: what its device descriptor and its device
// information say, shared by the phone's port driver and the tests that lay out the phone's
// node in a stand-in of the system's USB device tree.
#pragma once

#include <cstdint>
#include <string_view>

namespace qvx::vphone {

struct PhoneIds {
    std::uint16_t vendor, product;
    const char* manufacturer;
    const char* model;
};

// "android" (a Pixel), "android-broken-proplist" (a model libgphoto2 flags as having broken
// property lists) or "iphone".
inline PhoneIds phone_ids(std::string_view kind) {
    if (kind == "iphone")
        return {0x05ac, 0x12a8, "Apple Inc.", "iPhone"};
    if (kind == "android-broken-proplist")
        return {0x18d1, 0x4e41, "asus", "Nexus 7"};
    return {0x18d1, 0x4ee1, "Google", "Pixel 7"};
}

}  // namespace qvx::vphone
