#include "platform/host/gtk/gtk_host.hpp"

#include <cairo.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <clocale>
#include <future>

#include <fmt/format.h>

#include "platform/host/gtk/gio_opener.hpp"
#include "platform/host/gtk/gtk_host_impl.hpp"
#include "platform/host/gtk/page_script.hpp"
#include "platform/host/gtk/script_engine_env.hpp"
#include "platform/host/gtk/window_size.hpp"
#include "platform/locale.hpp"

namespace qvx::host {

namespace {

constexpr const char* kScheme = "qvx";
constexpr std::string_view kOrigin = "qvx://app";

bool is_own_uri(const char* uri) {
    if (!uri)
        return false;
    const std::string_view u(uri);
    return u == kOrigin || u.starts_with(std::string(kOrigin) + "/");
}

// The one script that hands every reply and event to the page: its text never changes, and the
// message travels as its argument, a JSON text the page parses. A script whose text carried the
// message itself would be parsed and compiled as code for each one (a phone's catalogue comes
// as a hundred such messages and more), and the engine may keep what it compiled; a string
// argument is plain data, gone once the page has taken it.
const std::string& receive_body() {
    static const std::string body =
        fmt::format("const r = window.{}; if (r) r(JSON.parse(m));", kPageReceiver);
    return body;
}

// A message as JSON text; a text that is not valid UTF-8 (a file name) is replaced, not refused,
// so it cannot hold the message up.
std::string envelope_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

gboolean drain_cb(gpointer data) {
    static_cast<GtkHost::Impl*>(data)->drain();
    return G_SOURCE_REMOVE;
}

// --- serving the interface files ---

void serve_ui_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_uri(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    char* path = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
    const auto file = find_ui_file(impl->config.files, path ? path : "/");
    g_free(path);
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(
        file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    const std::string mime = ui_mime_type(file->path);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (mime.starts_with("text/html"))
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    impl->config.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// --- commands from the page ---

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    // Only our own page may call commands; any other document in the view is ignored.
    if (!impl->view || !is_own_uri(webkit_web_view_get_uri(impl->view))) {
        impl->warn("a command call from a page outside the application was refused");
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    Json message = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
        !message.contains("cmd") || !message["cmd"].is_string() || !message.contains("page") ||
        !message["page"].is_string()) {
        impl->warn("a malformed command call from the page was dropped");
        return;
    }
    const auto id = message["id"].get<std::uint64_t>();
    const auto page = message["page"].get<std::string>();
    CommandRequest request;
    request.name = message["cmd"].get<std::string>();
    if (message.value("bytes", false)) {
        request.bytes_payload = true;
        request.arguments = Json();
    } else if (message.contains("args")) {
        request.arguments = std::move(message["args"]);
    }
    request.window = "main";
    request.reply = Reply(
        [impl, id, page](Answer answer) {
            Json envelope = Json::object();
            envelope["kind"] = "reply";
            envelope["page"] = page;
            envelope["id"] = id;
            envelope["ok"] = answer.ok;
            envelope["value"] = std::move(answer.value);
            impl->send_to_page(envelope_text(envelope));
        },
        request.name);
    serve_command(impl->callbacks_copy().on_command, std::move(request));
}

// --- navigation and the window ---

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        if (!is_own_uri(uri)) {
            impl->warn(fmt::format("navigation to {} was refused", uri ? uri : "(none)"));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    impl->warn("the page's process ended; loading the page again");
    webkit_web_view_reload(view);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    auto callbacks = impl->callbacks_copy();
    const bool keep = callbacks.on_close_requested ? callbacks.on_close_requested() : false;
    return keep ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    impl->window_exists = false;
    impl->visible = false;
    impl->focused = false;
    impl->window = nullptr;
    impl->view = nullptr;
}

void hint_minimum(GtkHost::Impl& impl, WindowSize minimum) {
    if (minimum.width == impl.minimum_hinted.width && minimum.height == impl.minimum_hinted.height)
        return;
    impl.minimum_hinted = minimum;
    GdkGeometry geometry{};
    geometry.min_width = minimum.width;
    geometry.min_height = minimum.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(impl.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// Once the window manager has framed the window, the frame counts too: the window's first size
// filled the work area with its inner area, and its title bar would push its foot off the screen
// (nor could the user make it smaller). The window is made smaller and moved by as much as its
// frame takes, and its minimum lowered alike; a window that fits the work area is left alone.
void fit_frame_to_work_area(GtkHost::Impl& impl) {
    GdkWindow* gdk = impl.window ? gtk_widget_get_window(impl.window) : nullptr;
    if (!gdk || !gtk_widget_get_mapped(impl.window))
        return;
    constexpr int kPlaced = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                            GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED;
    if ((gdk_window_get_state(gdk) & kPlaced) != 0)
        return;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const int inner_width = gdk_window_get_width(gdk);
    const int inner_height = gdk_window_get_height(gdk);
    const WindowSize extra{frame.width - inner_width, frame.height - inner_height};
    if (extra.width <= 0 && extra.height <= 0)
        return;  // not framed (yet)
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!monitor)
        return;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    if (work.width <= 0 || work.height <= 0)
        return;
    const WindowSizes bounded = within_frame(impl.sizes, extra, {work.width, work.height});
    hint_minimum(impl, bounded.minimum);
    const WindowSize now = within_frame({{inner_width, inner_height}, {inner_width, inner_height}},
                                        extra, {work.width, work.height})
                               .preferred;
    // A window that fits is left where it is, wherever the user moved it.
    if (now.width == inner_width && now.height == inner_height)
        return;
    gtk_window_resize(GTK_WINDOW(impl.window), now.width, now.height);
    // The frame's top left corner, so that the whole frame lies in the work area.
    const int x = std::clamp(frame.x, work.x,
                             std::max(work.x, work.x + work.width - (now.width + extra.width)));
    const int y = std::clamp(frame.y, work.y,
                             std::max(work.y, work.y + work.height - (now.height + extra.height)));
    if (x != frame.x || y != frame.y)
        gtk_window_move(GTK_WINDOW(impl.window), x, y);
}

void on_map(GtkWidget*, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    impl->visible = true;
    fit_frame_to_work_area(*impl);
}
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    fit_frame_to_work_area(*static_cast<GtkHost::Impl*>(data));
    return FALSE;
}
void on_unmap(GtkWidget*, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    impl->visible = false;
    impl->focused = false;
}
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkHost::Impl*>(data)->focused = true;
    return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkHost::Impl*>(data)->focused = false;
    return FALSE;
}
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    impl->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    fit_frame_to_work_area(*impl);
    return FALSE;
}

// --- automation (desktop tests only) ---

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    // The session drives the one window the application has, as a user would see it.
    return static_cast<GtkHost::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->config.app_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
    impl->warn("a WebDriver automation session started (test run)");
}

// The window's sizes on this desktop: the configured ones grown by the desktop's text scale (the
// web view draws the page larger by it), within the work area of the screen's main monitor.
WindowSizes window_sizes_for(GtkWidget* window, const GtkHostConfig& config) {
    // The screen's font resolution, which the desktop's text scale sets (its settings, or
    // GDK_DPI_SCALE) and the web view follows; else the toolkit's setting, in 1024ths of a dot
    // per inch.
    GdkScreen* screen = gtk_widget_get_screen(window);
    double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
    if (!(dpi > 0.0)) {
        gint xft_dpi = -1;
        if (GtkSettings* settings = screen ? gtk_settings_get_for_screen(screen) : nullptr)
            g_object_get(settings, "gtk-xft-dpi", &xft_dpi, nullptr);
        dpi = xft_dpi > 0 ? xft_dpi / 1024.0 : -1.0;
    }
    WindowSize area{};
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle work{};
        gdk_monitor_get_workarea(monitor, &work);
        area = {work.width, work.height};
    }
    return scaled_window_sizes({config.width, config.height}, {config.min_width, config.min_height},
                               text_scale_of_dpi(dpi), area);
}

void create_window(GtkHost::Impl& impl) {
    WebKitWebContext* context = webkit_web_context_get_default();
    if (impl.config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &impl);
    }
    if (!impl.has_system_locale && !impl.config.page_locale_without_system_locale.empty()) {
        // The web view's language (navigator.language, and the locale of Intl) is what the page
        // formats numbers and dates with.
        const char* languages[] = {impl.config.page_locale_without_system_locale.c_str(), nullptr};
        webkit_web_context_set_preferred_languages(context, languages);
    }
    // The page is one document of our own that shows many small pictures, each once: a
    // browser's memory cache would keep every picture a long list has shown (its data URL and
    // its decoded pixels) long after its row left the view.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_ui_file, &impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::qvx", G_CALLBACK(on_script_message), &impl);
    webkit_user_content_manager_register_script_message_handler(content,
                                                                kMessageHandlerName.data());
    std::string script(host_page_script());
    if (!impl.config.extra_page_script.empty())
        script += "\n" + impl.config.extra_page_script;
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "is-controlled-by-automation",
        impl.config.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);  // the view holds it
    impl.view = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(impl.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                impl.config.console_to_stdout);
    // The page is a few screens of text, icons and small pictures: painted on the CPU it costs
    // next to nothing. Composited, WebKit rasterises through GL, which on machines without a
    // GPU driver (virtual machines, remote desktops, Xvfb) is a software renderer that spends
    // whole seconds of several cores on one repaint of a list and holds over a hundred
    // megabytes of textures for a window of lists.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
    g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &impl);

    impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(impl.window), impl.config.title.c_str());
    impl.sizes = window_sizes_for(impl.window, impl.config);
    gtk_window_set_default_size(GTK_WINDOW(impl.window), impl.sizes.preferred.width,
                                impl.sizes.preferred.height);
    hint_minimum(impl, impl.sizes.minimum);
    if (impl.icon)
        gtk_window_set_icon(GTK_WINDOW(impl.window), impl.icon);
    gtk_container_add(GTK_CONTAINER(impl.window), view_widget);
    g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete_event), &impl);
    g_signal_connect(impl.window, "destroy", G_CALLBACK(on_destroy), &impl);
    g_signal_connect(impl.window, "map", G_CALLBACK(on_map), &impl);
    g_signal_connect(impl.window, "configure-event", G_CALLBACK(on_configure), &impl);
    g_signal_connect(impl.window, "unmap", G_CALLBACK(on_unmap), &impl);
    g_signal_connect(impl.window, "focus-in-event", G_CALLBACK(on_focus_in), &impl);
    g_signal_connect(impl.window, "focus-out-event", G_CALLBACK(on_focus_out), &impl);
    g_signal_connect(impl.window, "window-state-event", G_CALLBACK(on_window_state), &impl);
    // Realised children, window still hidden: the page loads and runs before it is shown.
    gtk_widget_show(view_widget);
    impl.window_exists = true;

    const std::string start = fmt::format("{}/{}", kOrigin, impl.config.start_page);
    webkit_web_view_load_uri(impl.view, start.c_str());
}

void quit_loop() {
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

}  // namespace

// --- Impl ---

GtkHost::Impl::Impl(GtkHostConfig c)
    : config(std::move(c)),
      autostart(config.autostart_folder, config.app_id + ".desktop", config.program_path,
                config.app_name),
      main_thread(std::this_thread::get_id()) {}

void GtkHost::Impl::post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(work));
    if (!drain_scheduled) {
        drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
    }
}

void GtkHost::Impl::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex);
        batch.swap(queue);
        drain_scheduled = false;
    }
    for (auto& work : batch)
        work();
}

void GtkHost::Impl::warn(const std::string& text) {
    if (config.warn)
        config.warn(text);
    else
        g_warning("%s", text.c_str());
}

HostCallbacks GtkHost::Impl::callbacks_copy() {
    std::lock_guard lock(mutex);
    return callbacks;
}

void GtkHost::Impl::send_to_page(std::string text) {
    post([this, text = std::move(text)] {
        if (!view)
            return;
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert_value(&dict, "m", g_variant_new_string(text.c_str()));
        // Held here and let go after the call, whatever the call does with a floating value.
        GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
        const std::string& body = receive_body();
        webkit_web_view_call_async_javascript_function(view, body.c_str(),
                                                       static_cast<gssize>(body.size()), args,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
        g_variant_unref(args);
    });
}

// --- GtkHost ---

std::expected<std::unique_ptr<GtkHost>, std::string> GtkHost::create(GtkHostConfig config) {
    tune_script_engine();
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open the display (is DISPLAY set?)"));
    g_set_application_name(config.app_name.c_str());
    auto impl = std::make_unique<Impl>(std::move(config));
    // The toolkit has taken the user's locale; the web view takes the same one (its character
    // type) as its language, "en-US" when there is none.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    impl->has_system_locale = ctype && !locale::language_of_locale(ctype).empty();
    // Without an icon the application still runs; the desktop shows its generic one.
    if (auto icon = make_app_icon(impl->config.files)) {
        impl->icon = *icon;
        gtk_window_set_default_icon(impl->icon);
    } else {
        impl->warn("failed to load the default window icon from the application icon resource: " +
                   icon.error());
    }
    return std::unique_ptr<GtkHost>(new GtkHost(std::move(impl)));
}

GtkHost::GtkHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkHost::~GtkHost() {
    if (impl_->window)
        gtk_widget_destroy(impl_->window);
    if (impl_->icon)
        g_object_unref(impl_->icon);
}

std::expected<int, std::string> GtkHost::run(const std::function<Status()>& on_ready) {
    create_window(*impl_);
    if (on_ready) {
        auto ready = on_ready();
        if (!ready)
            return std::unexpected(ready.error());
    }
    bool quit_early = false;
    {
        std::lock_guard lock(impl_->mutex);
        quit_early = impl_->quit_requested;
    }
    if (!quit_early)
        gtk_main();
    // Whatever is still queued (the last replies) is dropped with the window.
    std::lock_guard lock(impl_->mutex);
    return impl_->exit_code;
}

bool GtkHost::restart_requested() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->restart;
}

void GtkHost::post(std::function<void()> work) {
    impl_->post(std::move(work));
}

void GtkHost::save_snapshot(std::string path, std::function<void(Status)> done) {
    struct Pending {
        std::string path;
        std::function<void(Status)> done;
    };
    impl_->post([impl = impl_.get(), path = std::move(path), done = std::move(done)]() mutable {
        if (!impl->view) {
            done(std::unexpected(std::string("the window does not exist")));
            return;
        }
        auto* pending = new Pending{std::move(path), std::move(done)};
        webkit_web_view_get_snapshot(
            impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!surface) {
                    std::string text = error ? error->message : "no snapshot";
                    if (error)
                        g_error_free(error);
                    p->done(std::unexpected(text));
                    return;
                }
                const auto status = cairo_surface_write_to_png(surface, p->path.c_str());
                cairo_surface_destroy(surface);
                if (status != CAIRO_STATUS_SUCCESS)
                    p->done(std::unexpected(std::string(cairo_status_to_string(status))));
                else
                    p->done({});
            },
            pending);
    });
}

void GtkHost::set_callbacks(HostCallbacks callbacks) {
    std::lock_guard lock(impl_->mutex);
    impl_->callbacks = std::move(callbacks);
}

Status GtkHost::emit(std::string_view event, const Json& payload) {
    // Written out around the payload rather than through a copy of it inside an envelope: a
    // batch of catalogue rows is a large tree.
    impl_->send_to_page(fmt::format(R"({{"kind":"event","event":{},"payload":{}}})",
                                    envelope_text(Json(std::string(event))),
                                    envelope_text(payload)));
    return {};
}

bool GtkHost::main_window_exists() {
    return impl_->window_exists;
}

Status GtkHost::window_request(WindowRequest request) {
    if (!impl_->window_exists)
        return std::unexpected(std::string("the window does not exist"));
    impl_->post([impl = impl_.get(), request] {
        if (!impl->window)
            return;
        GtkWindow* window = GTK_WINDOW(impl->window);
        switch (request) {
            case WindowRequest::unminimize:
                gtk_window_deiconify(window);
                break;
            case WindowRequest::show:
                gtk_widget_show(impl->window);
                break;
            case WindowRequest::focus:
                if (gtk_widget_get_visible(impl->window))
                    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
                break;
            case WindowRequest::hide:
                gtk_widget_hide(impl->window);
                break;
        }
    });
    return {};
}

std::expected<bool, std::string> GtkHost::window_query(WindowQuery query) {
    if (!impl_->window_exists)
        return std::unexpected(std::string("the window does not exist"));
    return query == WindowQuery::visible ? impl_->visible.load() : impl_->focused.load();
}

Status GtkHost::create_tray(const TraySpec& spec) {
    return impl_->run_on_loop([&] { return create_tray_on_loop(*impl_, spec); });
}

Status GtkHost::notify(std::string_view title, std::string_view body) {
    // Shown from the loop, so that a click on it is reported there; the caller (a background
    // thread holding no lock the loop needs) learns whether it could be shown.
    return impl_->run_on_loop(
        [&] { return show_notification_on_loop(*impl_, std::string(title), std::string(body)); });
}

std::optional<std::string> GtkHost::pick_folder(const FolderDialog& dialog) {
    if (impl_->on_main_thread()) {
        std::optional<std::string> answer;
        GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
        bool finished = false;
        run_folder_dialog_on_loop(*impl_, dialog, [&](std::optional<std::string> a) {
            answer = std::move(a);
            finished = true;
            g_main_loop_quit(nested);
        });
        if (!finished)
            g_main_loop_run(nested);
        g_main_loop_unref(nested);
        return answer;
    }
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    impl_->post([impl = impl_.get(), dialog, promise] {
        run_folder_dialog_on_loop(*impl, dialog, [promise](std::optional<std::string> a) {
            promise->set_value(std::move(a));
        });
    });
    return future.get();
}

Status GtkHost::open_path(const std::string& path) {
    return gio_open_path(path);
}

Status GtkHost::reveal_path(const std::string& path) {
    return gio_reveal_path(path);
}

std::expected<bool, std::string> GtkHost::autostart_is_enabled() {
    if (impl_->config.autostart_folder.empty())
        return std::unexpected(std::string("start at sign-in is not available"));
    return impl_->autostart.is_enabled();
}

Status GtkHost::autostart_enable() {
    if (impl_->config.autostart_folder.empty() || impl_->config.program_path.empty())
        return std::unexpected(std::string("start at sign-in is not available"));
    return impl_->autostart.enable();
}

Status GtkHost::autostart_disable() {
    if (impl_->config.autostart_folder.empty())
        return std::unexpected(std::string("start at sign-in is not available"));
    return impl_->autostart.disable();
}

void GtkHost::exit(int code) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->exit_code = code;
        impl_->quit_requested = true;
    }
    impl_->post(quit_loop);
}

void GtkHost::restart() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->restart = true;
        impl_->exit_code = 0;
        impl_->quit_requested = true;
    }
    impl_->post(quit_loop);
}

}  // namespace qvx::host
