// The settings commands (get, factory defaults, set) and the settings event. They run on the
// thread that delivers commands.
#pragma once

#include <expected>

#include "app/shell/app.hpp"
#include "app/shell/errors.hpp"
#include "app/shell/settings.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

inline constexpr std::string_view kSettingsChangedEvent = "qvx://settings-changed";

// Sends "qvx://settings-changed" with the record to every window; fails when the record cannot
// be written as JSON or the host cannot send it.
host::Status emit_settings_changed(const App& app, const Settings& settings);

// Answers with the record in compact JSON, or with the error. A record that cannot be written
// as JSON answers the writer's text as a plain rejection.
void respond_settings(host::Reply& reply, std::expected<Settings, CmdError> settings);

void qvx_settings_get(const App& app, host::CommandRequest request);
void qvx_settings_defaults(const App& app, host::CommandRequest request);
void qvx_settings_set(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
