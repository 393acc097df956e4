/*
 * Turns status changes into events for the page. set_update_status stores the new status under the
 * service's mutex, then update_status_snapshot takes the same mutex again to copy status and last
 * check, and update_state_json shapes that copy for the event. Text from outside is made valid
 * UTF-8 when the status is created, and serialize_update_status guards once more when writing.
 */
#include "app/update/update_status.hpp"

#include "app/shell/app.hpp"
#include "app/shell/app_cmds.hpp"
#include "app/update/update_service.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::update {

std::string_view update_kind_text(UpdateKind kind) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a newly added kind. The return after the switch serves only values outside the enumeration.
    switch (kind) {
        case UpdateKind::ocioso:
            return "ocioso";
        case UpdateKind::verificando:
            return "verificando";
        case UpdateKind::atualizado:
            return "atualizado";
        case UpdateKind::baixando:
            return "baixando";
        case UpdateKind::pronta:
            return "pronta";
        case UpdateKind::falhou:
            return "falhou";
        case UpdateKind::indisponivel:
            return "indisponivel";
    }
    return "ocioso";
}

// Texts reach the page as JSON, which must be valid UTF-8; a server's or a library's bytes
// that are not are shown with replacement characters.
UpdateStatus UpdateStatus::baixando(std::string versao) {
    return {UpdateKind::baixando, unicode::lossy_utf8(versao)};
}
UpdateStatus UpdateStatus::pronta(std::string versao) {
    return {UpdateKind::pronta, unicode::lossy_utf8(versao)};
}
UpdateStatus UpdateStatus::falhou(std::string detalhe) {
    return {UpdateKind::falhou, unicode::lossy_utf8(detalhe)};
}

host::Json update_state_json(const UpdateState& state) {
    host::Json out = host::Json::object();
    // Keys are written out in the order they are inserted, so moving these assignments would
    // change the JSON text.
    out["tipo"] = std::string(update_kind_text(state.status.kind));
    if (state.status.kind == UpdateKind::baixando || state.status.kind == UpdateKind::pronta)
        out["versao"] = state.status.text;
    if (state.status.kind == UpdateKind::falhou)
        out["detalhe"] = state.status.text;
    out["versaoAtual"] = state.versao_atual;
    // Presence decides, not value: a last check at 0 is written as 0, and only a missing one as
    // null.
    if (state.ultima_verificacao)
        out["ultimaVerificacao"] = *state.ultima_verificacao;
    else
        out["ultimaVerificacao"] = nullptr;
    return out;
}

std::string serialize_update_status(const UpdateState& state) {
    // An indent of -1 gives compact text. The replace handler covers a status filled in without
    // the factories, and the version text; the default handler would throw on invalid UTF-8.
    return update_state_json(state).dump(-1, ' ', false, host::Json::error_handler_t::replace);
}

UpdateState update_status_snapshot(const shell::App& app) {
    UpdateState state{.versao_atual = std::string(shell::kAppVersion)};
    if (UpdateService* service = app.update()) {
        Estado& estado = service->estado();
        // Both fields are copied under one lock, so the status and the time come from the same
        // moment.
        std::lock_guard lock(estado.mutex);
        state.status = estado.status;
        state.ultima_verificacao = estado.last_check;
    }
    return state;
}

void set_update_status(const shell::App& app, UpdateStatus status) {
    if (UpdateService* service = app.update()) {
        Estado& estado = service->estado();
        // The guard ends with this block, before update_status_snapshot locks the same mutex
        // below.
        std::lock_guard lock(estado.mutex);
        estado.status = std::move(status);
    }
    // A fresh snapshot, taken apart from the change, so the event carries the time of the last
    // check as well.
    (void)app.host().emit(kUpdateEvent, update_state_json(update_status_snapshot(app)));
}

}  // namespace qvx::update
