/*
 * Holds the cancel command and two checks that callers make before starting work. The checks
 * reserve nothing: a job can start right after they succeed, so claiming the slot is still what
 * decides.
 */
#include "app/shell/job_cmds.hpp"

#include "app/shell/args.hpp"

namespace qvx::shell {

std::expected<void, CmdError> ensure_device_idle(AppState& state) {
    const bool reading = state.catalog.with(
        [](const CatalogState& catalog) { return catalog.status == CatalogStatus::reading; });
    if (reading)
        return std::unexpected(device_busy_error());
    if (current_job_kind(state.jobs) == kDownloadJob)
        return std::unexpected(device_busy_error());
    return {};
}

std::expected<void, CmdError> ensure_no_job(AppState& state) {
    // Picks the overload that takes the job slot; it is not a call to itself.
    return ensure_no_job(state.jobs);
}

void qvx_job_cancel(const App& app, host::CommandRequest request) {
    auto id = optional_arg<std::uint64_t>(request, "jobId");
    if (!id) {
        reject_argument(request.reply, id.error());
        return;
    }
    cancel_job(app_state(app).jobs, *id);
    request.reply.resolve(nullptr);
}

}  // namespace qvx::shell
