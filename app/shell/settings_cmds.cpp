/*
 * Serves the settings requests and announces changes to the page. Setting runs in a fixed order:
 * parse the argument, store the record, adjust start at sign-in, send the event, answer. A failure
 * in the first two steps answers with an error and skips the rest.
 */
#include "app/shell/settings_cmds.hpp"

#include "app/shell/args.hpp"
#include "app/shell/open_at_login.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"

namespace qvx::shell {

host::Status emit_settings_changed(const App& app, const Settings& settings) {
    auto payload = settings_to_json(settings);
    if (!payload)
        return std::unexpected(payload.error());
    return app.host().emit(kSettingsChangedEvent, *payload);
}

// The record can still fail here after it was obtained, when one of its paths is not valid UTF-8.
void respond_settings(host::Reply& reply, std::expected<Settings, CmdError> settings) {
    if (!settings) {
        respond_error(reply, std::move(settings.error()));
        return;
    }
    auto json = settings_to_json(*settings);
    if (!json) {
        reply.reject(host::Json(json.error()));
        return;
    }
    reply.resolve(std::move(*json));
}

void qvx_settings_get(const App& app, host::CommandRequest request) {
    respond_settings(request.reply, settings_snapshot(app_state(app)));
}

void qvx_settings_defaults(const App&, host::CommandRequest request) {
    respond_settings(request.reply, Settings{});
}

void qvx_settings_set(const App& app, host::CommandRequest request) {
    auto next = required_arg<Settings>(request, "settings");
    if (!next) {
        reject_argument(request.reply, next.error());
        return;
    }
    AppState& state = app_state(app);
    // Copied before the store replaces the live record; afterwards the former `open_at_login`
    // would be gone.
    const Settings old = settings_snapshot(state);
    // The new record takes effect only once it is on disk, so that memory, file and page agree.
    if (auto stored = store_settings(state, *next); !stored) {
        respond_error(request.reply, io_cmd_error_text(stored.error()));
        return;
    }
    // Compared first, so saving an unrelated setting leaves the system's autostart entry alone.
    if (next->open_at_login != old.open_at_login)
        apply_open_at_login(app, next->open_at_login);
    (void)emit_settings_changed(app, *next);
    respond_settings(request.reply, *next);
}

}  // namespace qvx::shell
