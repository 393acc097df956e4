// The desktop host: GTK 3 and WebKitGTK 4.1. One window "main" holds a web view that shows the
// embedded interface files, served on the custom scheme "qvx" (origin "qvx://app") with the
// content security policy on every HTML response; nothing else may be loaded or navigated to.
// The page gets `window.qvxHost` before any of its own scripts runs: `invoke(cmd, args)` and
// `listen(event, cb)`. Commands reach the application through the callbacks; replies and events
// go back to the page on one ordered stream (both are posted to the loop in the order the
// application produced them and delivered there in that order). The tray is an Ayatana
// AppIndicator, notifications go through libnotify, the folder dialog is GtkFileChooserNative,
// start at sign-in is an XDG autostart entry, the opener is GIO.
//
// Threads: create and `run` on the main thread. Every `Host` operation may be called from any
// thread; window, tray and notification work is posted to the loop. `pick_folder` from another
// thread waits for the loop; on the loop's own thread it runs the dialog in place.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/host/host.hpp"
#include "platform/host/ui_files.hpp"

namespace qvx::host {

struct GtkHostConfig {
    std::string title = "Quonderavelix";
    int width = 900;
    int height = 640;
    int min_width = 640;
    int min_height = 480;
    // The served files and the page the window opens.
    std::span<const UiFile> files;
    std::string start_page = "index.html";
    // Sent with every HTML response as "Content-Security-Policy".
    std::string content_security_policy;
    // Names the notifications and the tray; the identifier names the autostart entry.
    std::string app_name = "Quonderavelix";
    std::string app_id = "com.quonderavelix.windows";
    // The autostart folder ($XDG_CONFIG_HOME/autostart) and the program it starts.
    std::string autostart_folder;
    std::string program_path;
    // Where the tray's icon file is written (the tray takes icons from files only).
    std::string icon_folder;
    // Where warnings of the host itself go (a notification that could not be shown...).
    std::function<void(const std::string&)> warn;
    // For tests: the page's console messages are written to standard output, and an extra
    // script runs in the page after the host's own.
    bool console_to_stdout = false;
    std::string extra_page_script;
    // The locale ("pt-BR", "en-US") of the page's numbers and dates when the process has no
    // locale of its own ("C" or "POSIX", as with no LANG at all): the web view would then report
    // "en-US" whatever language the interface speaks. Empty: the web view's own choice always.
    std::string page_locale_without_system_locale;
    // For the desktop tests only (the process start turns it on only in a test build, when a
    // WebDriver launched it with the test switch): the window's web view is the one the driver's
    // automation session controls, and every folder dialog is answered from this file instead
    // of being shown: the Nth dialog takes the Nth line (a path, or an empty line for a
    // cancelled dialog); a dialog without its line is cancelled.
    bool automation = false;
    std::string folder_dialog_answers;
};

class GtkHost final : public Host {
  public:
    // Initialises GTK (fails when there is no display).
    static std::expected<std::unique_ptr<GtkHost>, std::string> create(GtkHostConfig config);
    ~GtkHost() override;

    // Creates the hidden window "main" and starts loading the page, calls `on_ready` once on
    // the main thread, then runs the loop until `exit` or `restart`. Returns the requested exit
    // code, or `on_ready`'s error (the loop is then not run).
    std::expected<int, std::string> run(const std::function<Status()>& on_ready);

    // Whether `restart` ended the loop.
    bool restart_requested() const;

    // Runs `work` on the loop, after everything posted before it.
    void post(std::function<void()> work);

    // For tests: writes a PNG of the web view's visible area; `done` runs on the loop with the
    // outcome.
    void save_snapshot(std::string path, std::function<void(Status)> done);

    // --- Host ---
    void set_callbacks(HostCallbacks callbacks) override;
    Status emit(std::string_view event, const Json& payload) override;
    bool main_window_exists() override;
    Status window_request(WindowRequest request) override;
    std::expected<bool, std::string> window_query(WindowQuery query) override;
    Status create_tray(const TraySpec& spec) override;
    Status notify(std::string_view title, std::string_view body) override;
    std::optional<std::string> pick_folder(const FolderDialog& dialog) override;
    Status open_path(const std::string& path) override;
    Status reveal_path(const std::string& path) override;
    std::expected<bool, std::string> autostart_is_enabled() override;
    Status autostart_enable() override;
    Status autostart_disable() override;
    void exit(int code) override;
    void restart() override;

    struct Impl;

  private:
    explicit GtkHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvx::host
