#include "app/update/update_check.hpp"

#include <limits>

#include "app/shell/app.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/update/update_service.hpp"

namespace qvx::update {

namespace {

std::shared_ptr<spdlog::logger> log() {
    return shell::diagnostic_logger(shell::kUpdateTarget);
}

// Whether the gate lets this check through; sets `busy` when it does.
bool pass_gate(UpdateService& service, bool force) {
    Estado& estado = service.estado();
    std::lock_guard lock(estado.mutex);
    if (estado.busy)
        return false;
    if (!force && estado.last_check) {
        const auto now = service.now_seconds();
        const std::uint64_t last = *estado.last_check;
        const std::uint64_t due = last > std::numeric_limits<std::uint64_t>::max() - kCheckInterval
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : last + kCheckInterval;
        if (!now || *now < due)
            return false;
    }
    estado.busy = true;
    return true;
}

void clear_busy(Estado& estado) {
    std::lock_guard lock(estado.mutex);
    estado.busy = false;
}

// Everything after the gate.
void check_past_gate(const shell::App& app, UpdateService* service) {
    Estado& estado = service->estado();
    set_update_status(app, UpdateStatus::verificando());

    auto updater = service->make_updater();
    std::expected<std::optional<Release>, std::string> answer =
        updater ? updater->check() : std::unexpected(updater.error());
    {
        std::lock_guard lock(estado.mutex);
        estado.last_check = service->now_seconds().value_or(0);
    }

    if (!answer) {
        log()->warn("[atualizacao] verificação falhou: {}", answer.error());
        clear_busy(estado);
        set_update_status(app, UpdateStatus::falhou(answer.error()));
        return;
    }
    if (!*answer) {
        // A package from an earlier download is still installed at exit: keep offering it
        // rather than saying the program is up to date.
        std::optional<std::string> held;
        {
            std::lock_guard lock(estado.mutex);
            estado.busy = false;
            if (estado.pending)
                held = estado.pending->release.version;
        }
        set_update_status(app, held ? UpdateStatus::pronta(*held) : UpdateStatus::atualizado());
        return;
    }

    Release release = std::move(**answer);
    const std::string versao = release.version;
    log()->info("[atualizacao] versão {} disponível; baixando", versao);
    set_update_status(app, UpdateStatus::baixando(versao));
    // No progress is reported: the status stays "baixando" until the download ends.
    auto bytes = updater->download(
        release, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!bytes) {
        clear_busy(estado);
        log()->warn("[atualizacao] download de {} falhou: {}", versao, bytes.error());
        set_update_status(app, UpdateStatus::falhou(bytes.error()));
        return;
    }
    {
        std::lock_guard lock(estado.mutex);
        estado.pending = PendingUpdate{std::move(release), std::move(*bytes)};
        estado.busy = false;
    }
    set_update_status(app, UpdateStatus::pronta(versao));
}

}  // namespace

void run_update_check(const shell::App& app, bool force) {
    UpdateService* service = app.update();
    if (!service || !service->available() || !pass_gate(*service, force))
        return;
    try {
        check_past_gate(app, service);
    } catch (const std::exception& e) {
        // Memory for a package, say: the check ends as failed, and `busy` must not stay set
        // or no check would ever run again.
        log()->warn("[atualizacao] verificação falhou: {}", e.what());
        clear_busy(service->estado());
        set_update_status(app, UpdateStatus::falhou(e.what()));
    }
}

}  // namespace qvx::update
