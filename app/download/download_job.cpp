#include "app/download/download_job.hpp"

#include <mutex>

#include "app/device/catalog_state.hpp"
#include "app/download/download_end.hpp"
#include "app/download/download_loop.hpp"
#include "app/download/download_progress.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/history_store.hpp"

namespace qvx::download {

namespace {

DateTime utc_now(const JobServices& services) {
    const auto since_epoch = services.wall().time_since_epoch();
    return DateTime::from_unix_ns(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// The result of a job whose body failed unexpectedly: every file counted as failed.
DownloadResult failed_job_result(const DownloadJob& job, const std::string& what) {
    shell::diagnostic_logger("quonderavelix_lib::activity")
        ->error("download interrompido: {}", what);
    DownloadResult result = no_session_result(job);
    result.disconnected = false;
    result.errors = {shell::FileError{"", what}};
    return result;
}

}  // namespace

void run_download_job(shell::AppState& state, host::Host& host, const shell::JobGuard& guard,
                      const DownloadJob& job) {
    ProgressEmitter progress(host, guard.id(), job.services.steady);
    DownloadProgress first;
    first.files_total = job.tasks.size();
    progress.emit(first);

    DownloadResult result;
    try {
        std::optional<LoopResult> loop;
        {
            std::lock_guard lock(state.session.mutex);
            if (state.session.session) {
                LoopInput input{*state.session.session,
                                job.tasks,
                                job.destination,
                                guard.cancel(),
                                job.delete_after && job.can_delete,
                                job.services.temporary_suffix};
                input.now = job.services.steady;
                input.before_step = job.services.before_step;
                // Files are recorded as they land and every landed batch is saved before the
                // next file is read: a crash forgets none of them (a file that landed while the
                // save had not finished is recognised in the destination by the next check).
                input.on_landed = [&](const DownloadTask& task) {
                    const DateTime when = utc_now(job.services);
                    state.history.with([&](HistoryStore& store) {
                        record_download(store, job.history_key, job.device_name,
                                        shell::history_file_key(task.item.name, task.item.size),
                                        when);
                    });
                };
                input.after_batch = [&] {
                    if (job.services.before_step)
                        job.services.before_step(LoopStep::save_history);
                    (void)shell::save_history(state);  // a failure is logged by the save itself
                };
                loop = run_download_loop(input, progress);
            }
        }
        // A device that stopped answering leaves the flow's "ready" (the slot is free now).
        if (loop && job.services.end_if_stuck)
            job.services.end_if_stuck();
        if (!loop) {
            result = no_session_result(job);
        } else {
            result = summarize_outcomes(state, job, *loop, utc_now(job.services));
            (void)shell::save_history(state);  // a failure is logged by the save itself
            if (result.imported > 0 && !result.disconnected && job.services.reread_catalog)
                job.services.reread_catalog();
            if (job.convert_heic)
                convert_arrivals(std::filesystem::path(job.destination), job.delete_heic_original,
                                 job.services, result);
        }
    } catch (const std::exception& e) {
        // The page still gets its one closing event; what the job had done stays on disk.
        result = failed_job_result(job, e.what());
    }
    finish_download(state, host, guard.id(), result, job.settings.open_folder_when_done);
    shell::finish_job(state.jobs, guard.id());
}

}  // namespace qvx::download
