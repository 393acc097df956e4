// The update status: what the update service tells the page (`UpdateStatus`, one of seven kinds,
// named in Portuguese as the page expects), the record in which it travels (`UpdateState`:
// the status, the running version and the time of the last check), its JSON form, and
// `set_update_status`, the one way the status changes, which announces every change with the
// event "qvx://update". Safe from any thread; the service's lock is held only to copy or
// replace fields, never while an event is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/command.hpp"

namespace qvx::shell {
class App;
}

namespace qvx::update {

inline constexpr std::string_view kUpdateEvent = "qvx://update";

// `indisponivel`: this build has no key to verify packages with, so it never checks.
enum class UpdateKind { ocioso, verificando, atualizado, baixando, pronta, falhou, indisponivel };

// The text of a kind under the key "tipo".
std::string_view update_kind_text(UpdateKind kind);

struct UpdateStatus {
    UpdateKind kind = UpdateKind::ocioso;
    // `versao` for "baixando" and "pronta", `detalhe` for "falhou", empty otherwise.
    std::string text;

    static UpdateStatus ocioso() { return {}; }
    static UpdateStatus verificando() { return {UpdateKind::verificando, {}}; }
    static UpdateStatus atualizado() { return {UpdateKind::atualizado, {}}; }
    static UpdateStatus baixando(std::string versao);
    static UpdateStatus pronta(std::string versao);
    static UpdateStatus falhou(std::string detalhe);
    static UpdateStatus indisponivel() { return {UpdateKind::indisponivel, {}}; }

    bool operator==(const UpdateStatus&) const = default;
};

struct UpdateState {
    UpdateStatus status;
    std::string versao_atual;                         // the running program's version
    std::optional<std::uint64_t> ultima_verificacao;  // seconds since 1970, or none
};

// The state as the page receives it: {"tipo", ["versao" | "detalhe"], "versaoAtual",
// "ultimaVerificacao"}, in that order, keys that do not apply left out.
host::Json update_state_json(const UpdateState& state);

// That object as compact JSON text.
std::string serialize_update_status(const UpdateState& state);

// The current status and last check of the application's update service, with the running
// version; "ocioso" without a check when no service is registered. Never fails.
UpdateState update_status_snapshot(const shell::App& app);

// Replaces the status (dropped when no service is registered), then sends "qvx://update" with a
// fresh snapshot to every window; one event for every call, also when nothing changed. A
// failed emission is ignored.
void set_update_status(const shell::App& app, UpdateStatus status);

}  // namespace qvx::update
