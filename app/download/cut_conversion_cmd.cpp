/*
 * Hands the page the cut conversion kept in the application state and empties that slot, so a
 * later request gets null.
 */
#include "app/download/cut_conversion_cmd.hpp"

#include <optional>
#include <utility>

#include "qvx-core/unicode.hpp"

namespace qvx::download {

void qvx_download_cut_heic(const shell::App& app, host::CommandRequest request) {
    std::optional<shell::AppState::CutConversion> cut;
    app.state().cut_conversion.with([&](std::optional<shell::AppState::CutConversion>& slot) {
        // Reading and emptying happen in one access.
        cut = std::exchange(slot, {});
    });
    if (!cut) {
        request.reply.resolve(host::Json(nullptr));
        return;
    }
    host::Json out = host::Json::object();
    // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
    out["destination"] = unicode::lossy_utf8(cut->destination);
    out["stayHeic"] = cut->stay_heic;
    request.reply.resolve(out);
}

}  // namespace qvx::download
