/*
 * Turns the status code of a failed call into an error kind, adding text where the kind alone says
 * too little. `device_error_from_com_error` chooses and trims a message first, then passes it to
 * `device_error_from_hresult`, which uses it only for codes outside its table. A busy result gets
 * its text afterwards, because the table drops the message for mapped codes.
 */
#include "qvx-device/wpd/device_error_map.hpp"

#include <string>

namespace qvx::device {

DeviceError device_error_from_hresult(pd::HResult code, WpdStage stage, std::string_view context) {
    using K = DeviceErrorKind;
    namespace hr = pd::hr;
    switch (code) {
        case hr::access_denied:
            // The same code gives `Locked` when opening fails but `AccessDenied` when a delete
            // does.
            return DeviceError::of(
                stage == WpdStage::Open || stage == WpdStage::List ? K::Locked : K::AccessDenied);
        case hr::class_not_registered:
        case hr::dll_not_found:
            return DeviceError::of(K::DriverMissing);
        case hr::not_ready:
        case hr::gen_failure:
        case hr::dev_not_exist:
        case hr::no_such_device:
        case hr::device_not_connected:
        case hr::device_removed:
        case hr::device_not_open:
            return DeviceError::of(K::Disconnected);
        case hr::file_not_found:
        case hr::path_not_found:
        case hr::not_found:
            return DeviceError::of(K::NotFound);
        case hr::not_implemented:
        case hr::invalid_function:
        case hr::not_supported:
            return DeviceError::of(K::Unsupported);
        case hr::sharing_violation:
        case hr::busy:
            return DeviceError::of(K::Busy);
        case hr::sem_timeout:
        case hr::timeout:
        case hr::device_hung:
            return DeviceError::of(K::Timeout);
        case hr::operation_aborted:
        case hr::cancelled:
            return DeviceError::of(K::Cancelled);
        default:
            break;
    }
    return DeviceError::other(pd::as_unsigned(code), std::string(context));
}

DeviceError device_error_from_com_error(const std::optional<pd::ErrorInfo>& info, pd::HResult code,
                                        WpdStage stage) {
    std::string message;
    if (info && !info->restricted_description.empty())
        message = info->restricted_description;
    else if (info && !info->description.empty())
        message = info->description;
    else
        message = pd::hresult_message(code);
    const auto end = message.find_last_not_of("\t\n\v\f\r ");
    // "Busy.\r\n" has its last kept character at index 4 and is cut from 5; a message of white
    // space alone gives `npos` and becomes empty.
    message.erase(end == std::string::npos ? 0 : end + 1);
    DeviceError error = device_error_from_hresult(code, stage, message);
    // A busy device's restricted description names the program that holds it.
    if (error.kind == DeviceErrorKind::Busy && info)
        error.message = info->restricted_description;
    return error;
}

}  // namespace qvx::device
