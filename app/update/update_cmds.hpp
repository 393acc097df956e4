// The update commands of the page, none with arguments: `qvx_update_state` answers the update
// status record; `qvx_update_check` starts a forced check on the worker pool and answers null
// at once (the outcome arrives as "qvx://update"); `qvx_update_restart` asks to restart and
// install the ready package, refused with "noUpdate" while no package is ready and with "busy"
// while a job runs. They run on the thread that delivers commands; the restart never holds the
// update lock and the job slot's lock together.
#pragma once

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::update {

void qvx_update_state(const shell::App& app, host::CommandRequest request);
void qvx_update_check(const shell::App& app, host::CommandRequest request);
void qvx_update_restart(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::update
