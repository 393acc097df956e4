/*
 * Takes the waiting package out of the shared state under its lock, then hands it to
 * `install_update` with the lock released.
 */
#include "app/update/install_at_exit.hpp"

#include "app/shell/diagnostic_log.hpp"

namespace qvx::update {

void install_pending_update(UpdateService& service) {
    std::optional<PendingUpdate> pending;
    bool restart = false;
    {
        Estado& estado = service.estado();
        std::lock_guard lock(estado.mutex);
        restart = estado.restart_requested;
        // Moving from an optional leaves it holding a moved-from value, so without the `reset` a
        // later call would still find a package.
        pending = std::move(estado.pending);
        estado.pending.reset();
    }
    if (!pending)
        return;
    auto log = shell::diagnostic_logger(shell::kUpdateTarget);
    log->info("[atualizacao] executando o instalador da versão {}", pending->release.version);
    pending->release.relaunch = restart;
    if (auto installed = install_update(pending->release, pending->bytes, service.platform());
        !installed)
        log->warn("[atualizacao] instalador não abriu: {}", installed.error());
}

}  // namespace qvx::update
