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

// What the report says about the computer it runs on.
struct SystemFacts {
    std::string executable;  // the program's path; empty: unknown
    std::string machine;     // the kernel's name for the hardware ("x86_64", "aarch64"); empty:
                             // unknown
};

// This process's facts: the path of /proc/self/exe and the machine field of uname.
SystemFacts system_facts();

// The report for the current state on a computer with these facts.
std::string device_diagnostics_report(const App& app, const SystemFacts& facts);

void qvx_device_diagnostics(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
