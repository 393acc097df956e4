// Installation at exit: when the run loop has ended (quit from the tray, `qvx_quit`, closing
// the window without keeping the application in the background, or a restart), the package
// that waits in the update service, if any, is taken out, verified once more and its installer
// started; the process then ends with code 0. The installer starts the application again only
// after the restart the user asked for. A failure is logged and the exit goes on as if there
// were no package. Runs on the loop's thread, once, after the loop returned.
#pragma once

#include "app/update/update_service.hpp"

namespace qvx::update {

// Takes the package out (it is never put back) and installs it; nothing without one. Returns
// only when there was no package, when installation failed, or when the service's end of the
// process returns (tests).
void install_pending_update(UpdateService& service);

}  // namespace qvx::update
