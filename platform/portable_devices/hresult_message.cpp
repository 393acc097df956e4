/*
 * Turns a status code into a short English text, using a fixed table for known codes and a
 * hexadecimal rendering for the rest. It keeps no state, so the result depends on the code alone.
 */
#include <cstdio>

#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd {

// Success codes have texts too, so a non-empty result does not mean failure. A new entry must keep
// the "\r\n" ending, and its constant must differ in value from those already listed, because
// duplicate case labels do not compile.
std::string hresult_message(HResult code) {
    // Our own short texts for the codes this layer meets; each ends with the line break the
    // platform's message table puts after its texts, which callers trim.
    switch (code) {
        case hr::ok:
            return "The operation completed successfully.\r\n";
        case hr::s_false:
            return "The operation completed with a partial result.\r\n";
        case hr::access_denied:
            return "Access is denied.\r\n";
        case hr::class_not_registered:
            return "The component is not registered.\r\n";
        case hr::dll_not_found:
            return "The component library could not be found.\r\n";
        case hr::not_ready:
            return "The device is not ready.\r\n";
        case hr::gen_failure:
            return "A device attached to the system is not functioning.\r\n";
        case hr::dev_not_exist:
            return "The device does not exist.\r\n";
        case hr::no_such_device:
            return "No such device.\r\n";
        case hr::device_not_connected:
            return "The device is not connected.\r\n";
        case hr::device_removed:
            return "The device has been removed.\r\n";
        case hr::device_not_open:
            return "The device is not open.\r\n";
        case hr::file_not_found:
            return "The file could not be found.\r\n";
        case hr::path_not_found:
            return "The path could not be found.\r\n";
        case hr::not_found:
            return "Element not found.\r\n";
        case hr::not_implemented:
            return "Not implemented.\r\n";
        case hr::invalid_function:
            return "Incorrect function.\r\n";
        case hr::not_supported:
            return "The request is not supported.\r\n";
        case hr::sharing_violation:
            return "The object is in use by another process.\r\n";
        case hr::busy:
            return "The requested resource is in use.\r\n";
        case hr::sem_timeout:
            return "The time-out period expired.\r\n";
        case hr::timeout:
            return "The operation returned because the time-out period expired.\r\n";
        case hr::device_hung:
            return "The device is not responding.\r\n";
        case hr::operation_aborted:
            return "The operation was aborted.\r\n";
        case hr::cancelled:
            return "The operation was cancelled by the user.\r\n";
        case hr::invalid_arg:
            return "The parameter is incorrect.\r\n";
        case hr::fail:
            return "Unspecified error.\r\n";
        case hr::out_of_memory:
            return "Not enough memory resources are available.\r\n";
        case hr::type_mismatch:
            return "Type mismatch.\r\n";
        // Leaves the switch for the numeric fallback below. `hr::handle_eof` is one code that
        // takes this path and comes out as "Unknown error 0x80070026." plus the line break.
        default:
            break;
    }
    // The longest result is 27 characters: 14 for "Unknown error ", 10 for the prefixed number, 1
    // for the full stop and 2 for the line break. With the terminating NUL that is 28 bytes,
    // within the 48 here.
    char text[48];
    std::snprintf(text, sizeof text, "Unknown error 0x%08X.\r\n", as_unsigned(code));
    return text;
}

}  // namespace qvx::pd
