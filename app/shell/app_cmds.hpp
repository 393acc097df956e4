// The application-level commands: version, application information, language, opening and
// revealing paths, free space, the activity log, the known devices,
// forgetting them all, and quitting. All run on the thread that delivers commands and answer
// at once.
#pragma once

#include <string_view>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

inline constexpr std::string_view kAppVersion = "1.7.2";

void qvx_version(const App& app, host::CommandRequest request);
void qvx_app_info(const App& app, host::CommandRequest request);
void qvx_language(const App& app, host::CommandRequest request);
void qvx_open_path(const App& app, host::CommandRequest request);
void qvx_reveal_path(const App& app, host::CommandRequest request);
void qvx_free_space(const App& app, host::CommandRequest request);
void qvx_open_activity_log(const App& app, host::CommandRequest request);
void qvx_known_devices(const App& app, host::CommandRequest request);
void qvx_forget_all_devices(const App& app, host::CommandRequest request);
void qvx_quit(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
