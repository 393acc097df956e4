// The test host: a `Host` that serves the embedded interface files over HTTP on the loopback
// address, so that the real page runs against the real application in a headless browser.
// It exists for browser tests only and is never linked into the product.
//
// The page gets the same `window.qvxHost` as on the desktop (`invoke`, `listen`). Commands are
// posted with a token drawn for this run; replies and events travel on one server-sent event
// stream per page load, appended in the order the application produced them, so an event sent
// before a reply reaches the page before it. Every request must name this server in its Host
// header (127.0.0.1 or localhost with its port); a command post must also come from the page's
// own origin and carry the token. HTML responses carry the content security policy.
//
// Everything that is not the page (window, tray, notifications, the folder dialog, the opener,
// start at sign-in) is the headless host's: recorded, the folder dialog answered from a script,
// reachable through `recorder()`.
//
// Threads: `create` anywhere; `run` on the thread that is to be the application's loop: commands
// are delivered there one at a time, as the desktop delivers them on its main thread, and GLib's
// default main context is iterated there between them, as the desktop's loop does (unless
// another thread already iterates it). Every
// `Host` operation may be called from any thread. Each connection is served on a thread of its
// own; `run` joins them all before it returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/headless.hpp"
#include "platform/host/ui_files.hpp"

namespace qvx::host {

struct HttpHostConfig {
    std::span<const UiFile> files;
    // Sent with every HTML response as "Content-Security-Policy".
    std::string content_security_policy;
    // 0: a free port chosen by the system.
    std::uint16_t port = 0;
};

class HttpHost final : public Host {
  public:
    // Binds 127.0.0.1 and listens; fails with the system's reason.
    static std::expected<std::unique_ptr<HttpHost>, std::string> create(HttpHostConfig config);
    ~HttpHost() override;
    HttpHost(const HttpHost&) = delete;
    HttpHost& operator=(const HttpHost&) = delete;

    // Serves connections, calls `on_ready` on this thread, then runs the loop until `exit` or
    // `restart`. Returns the exit code asked for, or `on_ready`'s error.
    std::expected<int, std::string> run(const std::function<Status()>& on_ready);

    // Runs `work` on the loop, after everything posted before it.
    void post(std::function<void()> work);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string origin() const;
    const std::string& token() const { return token_; }
    bool restart_requested() const;

    // Window, tray, notifications, dialogs, opener and start at sign-in, as recorded.
    HeadlessHost& recorder() { return recorder_; }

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

  private:
    struct Stream;
    HttpHost(HttpHostConfig config, int listen_fd, std::uint16_t port, std::string token);

    void accept_loop();
    void serve_connection(int fd);
    void reap_finished();
    void stop_serving();
    void push_to_page(const std::string& page, const Json& message);
    void quit(int code, bool restart);

    HttpHostConfig config_;
    int listen_fd_;
    std::uint16_t port_;
    std::string token_;
    HeadlessHost recorder_{false};  // this host's loop iterates GLib's context itself

    mutable std::mutex mutex_;  // callbacks, loop queue, exit state
    std::condition_variable loop_wake_;
    HostCallbacks callbacks_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    bool restart_ = false;
    int exit_code_ = 0;

    // The page streams, and the order in which messages are appended to them.
    std::mutex streams_mutex_;
    std::map<std::string, std::shared_ptr<Stream>> streams_;

    std::mutex connections_mutex_;
    std::map<std::uint64_t, std::thread> connections_;
    std::map<std::uint64_t, int> connection_fds_;
    std::vector<std::uint64_t> finished_;
    std::uint64_t next_connection_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

}  // namespace qvx::host
