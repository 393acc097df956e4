// The desktop host's inner state, shared by its source files (window and page, tray and
// notifications, dialogs). Fields marked "loop" are touched only on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <expected>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/autostart_xdg.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/window_size.hpp"

namespace qvx::host {

struct GtkHost::Impl {
    explicit Impl(GtkHostConfig c);

    GtkHostConfig config;
    XdgAutostart autostart;
    // Whether the toolkit found a locale for the process (LC_CTYPE other than "C"/"POSIX"); the
    // web view's language follows the same one.
    bool has_system_locale = true;
    std::thread::id main_thread;

    std::mutex mutex;  // guards callbacks, queue, drain_scheduled, exit_code, restart
    HostCallbacks callbacks;
    std::deque<std::function<void()>> queue;
    bool drain_scheduled = false;
    int exit_code = 0;
    bool restart = false;
    bool quit_requested = false;

    std::atomic<bool> window_exists{false};
    std::atomic<bool> visible{false};
    std::atomic<bool> focused{false};
    std::atomic<bool> minimized{false};

    GtkWidget* window = nullptr;       // loop
    WebKitWebView* view = nullptr;     // loop
    GdkPixbuf* icon = nullptr;         // loop
    GObject* indicator = nullptr;      // loop
    GtkWidget* tray_menu = nullptr;    // loop
    bool notify_ready = false;         // loop
    std::size_t dialogs_answered = 0;  // loop; the test answers' next line
    // The window's first size and minimum for the desktop's text scale and work area, and the
    // minimum last given to the window manager (bounded again once its frame is known).
    WindowSizes sizes;          // loop
    WindowSize minimum_hinted;  // loop

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    void post(std::function<void()> work);
    // Runs `work` on the loop and waits for its answer (at once when already on the loop).
    template <typename F>
    auto run_on_loop(F&& work) -> decltype(work()) {
        if (on_main_thread())
            return work();
        std::promise<decltype(work())> promise;
        auto future = promise.get_future();
        post([&] { promise.set_value(work()); });
        return future.get();
    }
    void drain();
    void warn(const std::string& text);
    HostCallbacks callbacks_copy();

    // Sends one envelope, written out as JSON text, to the page (queued in order with everything
    // else).
    void send_to_page(std::string envelope);
};

// The window icon, decoded from the interface's "/assets/icon.png" (a new reference), or why it
// could not be.
std::expected<GdkPixbuf*, std::string> make_app_icon(std::span<const UiFile> files);

// Tray and notifications (gtk_tray.cpp).
Status create_tray_on_loop(GtkHost::Impl& impl, const TraySpec& spec);
Status show_notification_on_loop(GtkHost::Impl& impl, const std::string& title,
                                 const std::string& body);

// The folder dialog (gtk_folder_dialog.cpp); runs on the loop and calls `done` once.
void run_folder_dialog_on_loop(GtkHost::Impl& impl, const FolderDialog& dialog,
                               std::function<void(std::optional<std::string>)> done);

}  // namespace qvx::host
