// The command that cancels the running job, and the shell's checks on the job slot that read
// other parts of the shared state.
#pragma once

#include <expected>

#include "app/shell/app.hpp"
#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

// The device-busy error while the catalogue is being read or a download runs (the two locks
// are taken one after the other, never together); success otherwise.
std::expected<void, CmdError> ensure_device_idle(AppState& state);

// The job-busy error while any job runs.
std::expected<void, CmdError> ensure_no_job(AppState& state);

// {jobId: number, optional}: sets the running job's cancel flag when no id is given or the id
// is the running job's; answers null in every case.
void qvx_job_cancel(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
