// What the user sees of a device failure: the message of a `DeviceError` in the interface
// language, the command error for it, and the payload variant whose locked-device message is
// worded for the kind of phone. Pure functions (they read the interface language); safe from
// any thread.
#pragma once

#include <string>

#include "app/shell/errors.hpp"
#include "qvx-device/types.hpp"

namespace qvx::shell {

// The message of the error's kind in the interface language; Io gives "Erro de disco: <text>"
// / "Disk error: <text>"; Busy names the program holding the device when the error carries it;
// Other gives a fixed sentence, without the carried text or the status code (a library's own
// wording and a code in another platform's terms, both kept for the logs), except for code 0,
// whose text is this application's own: "<text> (0x0)".
std::string device_error_message(const device::DeviceError& error);

// The error code the page switches on for a kind: "deviceLocked", "deviceAccessDenied",
// "driverMissing", "deviceDisconnected", "notFound", "busy", "cancelled", "io" or
// "deviceError".
std::string_view device_error_code(device::DeviceErrorKind kind);

// The command error of a device failure: its code and `device_error_message`.
CmdError device_cmd_error(device::DeviceError error);

// As `device_cmd_error`, except that a Locked error on an iPhone or an Android phone gets the
// message written for that kind of phone.
CmdError device_error_payload(device::DeviceError error, device::DeviceKind kind);

}  // namespace qvx::shell
