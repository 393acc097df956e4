// The application framework as the application sees it: the run loop, the window "main", the
// command channel, events to the page, the tray, notifications, the folder dialog, the opener,
// start at sign-in, exit and restart. One implementation drives the desktop; the headless one
// records everything for tests. Every operation may be called from any thread (window and
// tray work is posted to the loop), except `pick_folder`, which blocks and must not be called
// on the loop's own thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/command.hpp"

namespace qvx::host {

// A failure of a facility, with its own text (shown to the user or logged as it is).
using Status = std::expected<void, std::string>;

enum class WindowRequest { unminimize, show, focus, hide };
enum class WindowQuery { visible, focused };

// The tray icon and its menu. An item with an empty id is a separator.
struct TrayItem {
    std::string id;
    std::string text;
};
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayItem> menu;
};

enum class TrayIconEvent { left_click_up, other };

struct FolderDialog {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
};

// What the framework calls back into the application. Set once, before the loop runs.
struct HostCallbacks {
    // Every command call; false declines the call (the host answers "Command {} not found").
    CommandHandler on_command;
    std::function<void(std::string_view item_id)> on_tray_menu;
    std::function<void(TrayIconEvent)> on_tray_icon;
    std::function<void(std::string_view action_id)> on_notification_action;
    // A close request of the window; true keeps the window open (the application hides it).
    std::function<bool()> on_close_requested;
    // A second launch handed over its arguments.
    std::function<void()> on_second_instance;
};

class Host {
  public:
    virtual ~Host() = default;

    virtual void set_callbacks(HostCallbacks callbacks) = 0;

    // Sends the event to every window of the page, in order with command replies.
    virtual Status emit(std::string_view event, const Json& payload) = 0;

    // The window "main": whether it exists (it may be gone while the loop ends), requests and
    // queries. A request on a missing window fails.
    virtual bool main_window_exists() = 0;
    virtual Status window_request(WindowRequest request) = 0;
    virtual std::expected<bool, std::string> window_query(WindowQuery query) = 0;

    virtual Status create_tray(const TraySpec& spec) = 0;
    // Shows a desktop notification and says whether it could be shown; from a thread other
    // than the loop's, waits for the loop to show it (call it holding no lock the loop needs).
    virtual Status notify(std::string_view title, std::string_view body) = 0;

    // Shows the folder dialog and waits for the user: the chosen folder, or absent.
    virtual std::optional<std::string> pick_folder(const FolderDialog& dialog) = 0;

    // Opens a path with the program the desktop associates with it; shows an item selected in
    // its folder.
    virtual Status open_path(const std::string& path) = 0;
    virtual Status reveal_path(const std::string& path) = 0;

    // Start at sign-in for the current user.
    virtual std::expected<bool, std::string> autostart_is_enabled() = 0;
    virtual Status autostart_enable() = 0;
    virtual Status autostart_disable() = 0;

    // Asks the loop to end with `code`; the process ends once the loop has returned.
    virtual void exit(int code) = 0;
    // Asks the loop to end and the application to start again.
    virtual void restart() = 0;
};

}  // namespace qvx::host
