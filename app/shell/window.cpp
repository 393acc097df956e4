/*
 * Turns what the host reports (tray, notification, close button, second launch) into showing the
 * window, hiding it or quitting. `app_callbacks` connects the host to the handlers, and those that
 * bring the window up share `show_main_window`. Nothing is stored here: the window's existence is
 * asked of the host and the settings are read when needed.
 */
#include "app/shell/window.hpp"

#include "app/shell/dispatcher.hpp"
#include "app/shell/language.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/settings_store.hpp"

namespace qvx::shell {

bool main_window(const App& app) {
    return app.host().main_window_exists();
}

void show_main_window(const App& app) {
    if (!main_window(app))
        return;
    host::Host& host = app.host();
    // Each request stands on its own: a failure of one does not stop the next.
    (void)host.window_request(host::WindowRequest::unminimize);
    (void)host.window_request(host::WindowRequest::show);
    (void)host.window_request(host::WindowRequest::focus);
}

void on_second_instance(const App& app) {
    show_main_window(app);
}

void qvx_window_hide(const App& app, host::CommandRequest request) {
    if (main_window(app))
        (void)app.host().window_request(host::WindowRequest::hide);
    // Answered on both paths, so the caller gets its reply even when there was no window to hide.
    request.reply.resolve(host::Json(nullptr));
}

bool on_window_close_requested(const App& app) {
    // Read afresh at each close, so a changed setting counts from the next close on.
    const Settings settings = settings_snapshot(app.state());
    if (!settings.keep_running_in_background) {
        quit_app(app);
        return false;
    }
    (void)app.host().window_request(host::WindowRequest::hide);
    // Returned even if hiding failed: the window then stays open and the application keeps
    // running.
    return true;
}

void on_tray_menu_event(const App& app, std::string_view id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "settings") {
        // The window is shown before the event goes out, so the settings open in a window already
        // asked to appear. The event is sent even when no window exists.
        show_main_window(app);
        (void)app.host().emit("qvx://open-settings", host::Json(nullptr));
    } else if (id == "quit") {
        quit_app(app);
    }
}

void on_tray_icon_event(const App& app, host::TrayIconEvent event) {
    if (event == host::TrayIconEvent::left_click_up)
        show_main_window(app);
}

void on_notification_action(const App& app, std::string_view action) {
    if (action == "tap")
        show_main_window(app);
}

host::TraySpec tray_spec() {
    host::TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Quonderavelix";
    // The ids must match those compared in `on_tray_menu_event`; the row with empty texts is the
    // separator. The labels are chosen when the spec is built.
    spec.menu = {
        {"open", pick("Abrir Quonderavelix", "Open Quonderavelix")},
        {"settings", pick("Configurações\u2026", "Settings\u2026")},
        {"", ""},
        {"quit", pick("Sair", "Quit")},
    };
    return spec;
}

host::HostCallbacks app_callbacks(const App& app) {
    host::HostCallbacks callbacks;
    callbacks.on_command = command_handler(app);
    // The lambdas hold `app` by reference, so it must outlive every use of the returned callbacks.
    callbacks.on_tray_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
    callbacks.on_tray_icon = [&app](host::TrayIconEvent e) { on_tray_icon_event(app, e); };
    callbacks.on_notification_action = [&app](std::string_view a) {
        on_notification_action(app, a);
    };
    callbacks.on_close_requested = [&app] { return on_window_close_requested(app); };
    callbacks.on_second_instance = [&app] { on_second_instance(app); };
    return callbacks;
}

}  // namespace qvx::shell
