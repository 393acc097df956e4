// The repair of the Apple phone driver: every Apple phone present on USB is removed from the
// system with the driver tool, one after the other, each run elevated and awaited without a
// time limit, so that the system installs the driver afresh when the phone is plugged in
// again. The tool is started through the process-runner seam; on this system it is not
// available, so a repair with a phone present ends in the tool's failure. Lines go to the
// diagnostic log under "quonderavelix_lib::driver_windows". Blocking; run it on a worker.
#pragma once

#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "platform/env.hpp"
#include "platform/host/command.hpp"
#include "platform/shell.hpp"
#include "qvx-device/usb.hpp"

namespace qvx::shell {

// The program path of the driver tool: "{SystemRoot}\System32\pnputil.exe", with
// "C:\Windows" when SystemRoot is unset or not valid UTF-8.
std::string driver_tool_path(const env::EnvLookup& env);

// True when every Apple phone (vendor 0x05AC, product 0x12xx) on USB was removed; false when
// there is none, or a run could not start or ended with a non-zero code.
bool fix_apple_driver(const device::UsbInstanceIds& usb, ProcessRunner& runner,
                      const env::EnvLookup& env);

// The command: `fix_apple_driver` over the system's USB list and process runner; any failure
// of its blocking part is false.
void qvx_fix_apple_driver(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
