#include "app/update/update_cmds.hpp"

#include "app/shell/jobs.hpp"
#include "app/shell/reply.hpp"
#include "app/update/update_check.hpp"
#include "app/update/update_service.hpp"
#include "app/update/update_status.hpp"

namespace qvx::update {

void qvx_update_state(const shell::App& app, host::CommandRequest request) {
    request.reply.resolve(update_state_json(update_status_snapshot(app)));
}

void qvx_update_check(const shell::App& app, host::CommandRequest request) {
    // Detached: the answer does not wait for the network.
    app.tasks().post([&app] { run_update_check(app, true); });
    request.reply.resolve(nullptr);
}

void qvx_update_restart(const shell::App& app, host::CommandRequest request) {
    UpdateService* service = app.update();
    bool ready = false;
    if (service) {
        std::lock_guard lock(service->estado().mutex);
        ready = service->estado().status.kind == UpdateKind::pronta;
    }
    if (!ready)
        return shell::respond_error(request.reply, shell::no_update_error());
    if (auto idle = shell::ensure_no_job(app.state().jobs); !idle)
        return shell::respond_error(request.reply, idle.error());
    {
        std::lock_guard lock(service->estado().mutex);
        service->estado().restart_requested = true;
    }
    // The loop ends, the exit installs the package and the framework starts the program again
    // should the installer not start.
    app.host().restart();
    request.reply.resolve(nullptr);
}

}  // namespace qvx::update
