// How a failing portable-device call becomes a `DeviceError`: a fixed table from status codes to
// error kinds, in which only an access-denied answer depends on the stage of the work (while a
// device is being opened or listed it means "locked or not yet trusted"; later it is a plain
// refusal). Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/portable_devices/portable_devices.hpp"
#include "qvx-device/types.hpp"

namespace qvx::device {

// The stage of device work in which a call failed.
enum class WpdStage : std::uint8_t {
    Open = 0,     // starting the manager, opening a device and preparing its session
    List = 1,     // enumerating objects and reading their properties (storages included)
    Read = 2,     // opening a file's data stream and reading it
    Delete = 3,   // deleting an object
    General = 4,  // everything else: thread set-up, the device list, thumbnails
};

// The error for `code` by the table; an unmapped code (success codes included) gives `Other`
// with the code and `context` (the name of the failing call) as message.
DeviceError device_error_from_hresult(pd::HResult code, WpdStage stage, std::string_view context);

// The error for a failed call right after it failed: the message for an unmapped code is the
// error information's restricted description when not empty, else its description, else the
// platform's text for the code, with trailing white space removed. A busy device keeps the
// restricted description (the program that holds it, when known) as its message.
DeviceError device_error_from_com_error(const std::optional<pd::ErrorInfo>& info, pd::HResult code,
                                        WpdStage stage);

// The same for a `pd::Failure`.
inline DeviceError device_error_from_failure(const pd::Failure& f, WpdStage stage) {
    return device_error_from_com_error(f.info, f.code, stage);
}

// The error for a call that succeeded without handing back an object: a failure with code 0.
inline DeviceError device_error_from_empty(WpdStage stage) {
    return device_error_from_com_error(std::nullopt, pd::hr::ok, stage);
}

}  // namespace qvx::device
