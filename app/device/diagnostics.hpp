// `qvx_device_diagnostics`: a plain-text report of the device side for support (build and
// platform, interface language, provider, the flow's phase, every listed device with its
// identifiers and role, the phones seen without file access, the open device's capabilities,
// and the catalogue's counts by category, commonest unlisted extensions, status and folders).
// In English whatever the interface language; it holds no file names, no serial numbers and no
// user path but the executable's. A task command: it runs on the worker pool and only reads.
#pragma once

#include <string>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

// The report for the current state; `executable` is the program's path (empty: unknown).
std::string device_diagnostics_report(const App& app, const std::string& executable);

void qvx_device_diagnostics(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
