// The headless host: a `Host` without a screen, for tests. It records every event, reply,
// window request, tray, notification, opener, autostart and exit call in order; folder dialogs
// are answered from a script; each facility can be told to fail with a given text. Commands
// are sent with `invoke`, which waits for the reply. All members are thread-safe.
//
// It has no loop of its own: commands run on the thread that sends them. GLib's default main
// context, where the platform's main-thread work runs, is iterated by a thread of its own while
// the host lives (see main_context.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "platform/host/host.hpp"
#include "platform/host/main_context.hpp"

namespace qvx::host {

class HeadlessHost final : public Host {
  public:
    // `iterate_main_context` false: for a host that records on behalf of another one whose
    // loop iterates the context itself.
    explicit HeadlessHost(bool iterate_main_context = true);

    // One message that reached the page: an event, or the answer of a call.
    struct Message {
        enum class Kind { event, reply } kind = Kind::event;
        std::string name;  // the event's or the command's name
        Json value;        // the payload, or the answer's value
        bool ok = true;    // replies only
    };

    struct WindowState {
        bool exists = true;
        bool visible = false;  // created hidden, as the desktop does
        bool minimized = false;
        bool focused = false;
    };

    // Facility failures to inject: when set, the operation fails with that text.
    struct Faults {
        std::optional<std::string> emit;
        std::optional<std::string> window;
        std::optional<std::string> tray;
        std::optional<std::string> notify;
        std::optional<std::string> opener;
        std::optional<std::string> autostart_query;
        std::optional<std::string> autostart_change;
    };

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

    // --- driving it ---
    // Sends a command and waits for its answer (a call that is never answered yields a
    // rejection after `limit`, a safety net against a hung test, not a timing device).
    Answer invoke(std::string name, Json arguments = Json::object(),
                  std::chrono::seconds limit = std::chrono::seconds(60));
    // Sends a command with a raw-bytes payload instead of JSON.
    Answer invoke_bytes(std::string name);
    // Sends a command and returns at once; the future holds the answer.
    std::future<Answer> invoke_async(std::string name, Json arguments = Json::object());

    // Waits until `count` events of that name were sent; false after `limit`, which by default
    // allows for a job on a machine busy with other work (a test's failure, not its timing).
    bool wait_for_event(std::string_view event, std::size_t count = 1,
                        std::chrono::seconds limit = std::chrono::seconds(300));

    // Simulated user actions, delivered to the callbacks on the calling thread.
    void click_tray_item(std::string_view id);
    void click_tray_icon(TrayIconEvent event);
    void click_notification(std::string_view action);
    // A close request; returns whether the application kept the window.
    bool request_close();

    // --- what happened ---
    std::vector<Message> journal() const;
    std::vector<Message> events(std::string_view name = {}) const;
    WindowState window() const;
    std::vector<WindowRequest> window_requests() const;
    std::optional<TraySpec> tray() const;
    std::vector<std::pair<std::string, std::string>> notifications() const;
    std::vector<FolderDialog> dialogs_shown() const;
    // ("open" | "reveal", path) in call order.
    std::vector<std::pair<std::string, std::string>> opened() const;
    bool autostart_enabled() const;
    // ("enable" | "disable") in call order; queries are not listed.
    std::vector<std::string> autostart_changes() const;
    std::vector<int> exit_codes() const;
    int restarts() const;

    // --- setting it up ---
    void set_faults(Faults faults);
    void set_window(WindowState state);
    void set_autostart(bool enabled);
    // The answers of the next folder dialogs, in order; with none left the user cancels.
    void script_dialog_answer(std::optional<std::string> answer);
    // Called on the emitting thread after each event is recorded, as a page that acts the
    // moment it hears an event (it may send commands); empty: nothing.
    void on_event(std::function<void(std::string_view event, const Json& payload)> listener);

  private:
    Answer wait_answer(std::future<Answer>& future, std::chrono::seconds limit);
    std::future<Answer> send(CommandRequest request);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    HostCallbacks callbacks_;
    std::function<void(std::string_view, const Json&)> on_event_;
    std::vector<Message> journal_;
    WindowState window_;
    std::vector<WindowRequest> window_requests_;
    std::optional<TraySpec> tray_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    std::deque<std::optional<std::string>> dialog_answers_;
    std::vector<FolderDialog> dialogs_;
    std::vector<std::pair<std::string, std::string>> opened_;
    bool autostart_ = false;
    std::vector<std::string> autostart_changes_;
    std::vector<int> exit_codes_;
    int restarts_ = 0;
    Faults faults_;
    // Last: stops first, before what the context's work may reach.
    std::unique_ptr<MainContextThread> main_context_;
};

}  // namespace qvx::host
