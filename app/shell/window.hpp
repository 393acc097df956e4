// The window "main" and the handlers of the tray, the notifications, the window's close button
// and a second launch. `show_main_window` and `qvx_window_hide` may run on any thread (window
// requests go to the host's loop); the handlers run where the host delivers them. None of them
// takes a lock of the shared state except through a settings snapshot and `quit_app`.
#pragma once

#include <string_view>

#include "app/shell/app.hpp"
#include "platform/host/host.hpp"

namespace qvx::shell {

// Whether the window "main" exists (not yet created, or already destroyed: false).
bool main_window(const App& app);

// Leaves the minimised state, shows and focuses the window, each request independent of the
// others' failures; nothing when the window does not exist.
void show_main_window(const App& app);

// A second launch handed over: its arguments and working directory are dropped unread.
void on_second_instance(const App& app);

// Hides the window when it exists (a failure is ignored); answers null.
void qvx_window_hide(const App& app, host::CommandRequest request);

// The close button: with `keepRunningInBackground` on, the close is prevented and the window
// hidden (true: keep the window); off, the application quits and the close goes ahead (false).
bool on_window_close_requested(const App& app);

// The tray menu: "open", "settings" (the window shown, then "qvx://open-settings" with null to
// the page), "quit"; any other id does nothing.
void on_tray_menu_event(const App& app, std::string_view id);

// A left click released on the tray icon shows the window; every other tray event is ignored.
void on_tray_icon_event(const App& app, host::TrayIconEvent event);

// A click on a notification ("tap") shows the window; other actions are ignored.
void on_notification_action(const App& app, std::string_view action);

// The tray icon "main" with the tooltip "Quonderavelix" and its menu (open, settings, a
// separator, quit) in the interface language.
host::TraySpec tray_spec();

// The host callbacks that lead to the handlers above and to the command dispatcher.
host::HostCallbacks app_callbacks(const App& app);

}  // namespace qvx::shell
