// The download thread's body: the first progress event, the copy loop under the session slot
// lock (or, when no device is open any more, every task failed at once) recording each file in
// the history as it lands and saving the history every few seconds of the job's clock (so a
// crash forgets at most the files of those last seconds), then the end of the
// download: history saved, a new catalogue read when files arrived and the device was not lost,
// HEIC conversion when asked, the job slot freed, then the end line and "qvx://download-done"
// (a command sent on that event finds the slot free). Exactly one "qvx://download-done" per
// job, whatever happens.
//
// Runs on the job's own thread with its own copy of the `DownloadJob`; reaches the shared state
// through the locks of each part, one at a time.
#pragma once

#include "app/download/download_types.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/state.hpp"
#include "platform/host/host.hpp"

namespace qvx::download {

void run_download_job(shell::AppState& state, host::Host& host, const shell::JobGuard& guard,
                      const DownloadJob& job);

}  // namespace qvx::download
