// A host for memory benchmarks: it hands every event and answer on the way the desktop host
// does (the message written out as one JSON text, then copied once more into the script that
// carries it), and then lets it go, keeping only how many events of each name went out. Unlike
// the headless host of the tests, nothing it carries stays in memory, so the process's peak is
// the application's own. Window, tray and other facilities do nothing and succeed. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/host.hpp"

namespace qvx::bench {

class PassingHost final : public host::Host {
  public:
    void set_callbacks(host::HostCallbacks callbacks) override {
        std::lock_guard lock(mutex_);
        callbacks_ = std::move(callbacks);
    }
    host::Status emit(std::string_view event, const host::Json& payload) override {
        pass_on(payload);
        std::lock_guard lock(mutex_);
        ++events_[std::string(event)];
        changed_.notify_all();
        return {};
    }
    bool main_window_exists() override { return true; }
    host::Status window_request(host::WindowRequest) override { return {}; }
    std::expected<bool, std::string> window_query(host::WindowQuery) override { return false; }
    host::Status create_tray(const host::TraySpec&) override { return {}; }
    host::Status notify(std::string_view, std::string_view) override { return {}; }
    std::optional<std::string> pick_folder(const host::FolderDialog&) override {
        return std::nullopt;
    }
    host::Status open_path(const std::string&) override { return {}; }
    host::Status reveal_path(const std::string&) override { return {}; }
    std::expected<bool, std::string> autostart_is_enabled() override { return false; }
    host::Status autostart_enable() override { return {}; }
    host::Status autostart_disable() override { return {}; }
    void exit(int) override {}
    void restart() override {}

    // Sends a command and waits for its answer, which is passed on like any other and also
    // returned (the caller plays the page, which keeps what it was sent).
    host::Answer invoke(std::string name, host::Json arguments = host::Json::object()) {
        auto promise = std::make_shared<std::promise<host::Answer>>();
        auto future = promise->get_future();
        host::CommandRequest request;
        request.name = std::move(name);
        request.arguments = std::move(arguments);
        request.reply = host::Reply(
            [this, promise](host::Answer answer) {
                pass_on(answer.value);
                promise->set_value(std::move(answer));
            },
            request.name);
        host::CommandHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = callbacks_.on_command;
        }
        host::serve_command(handler, std::move(request));
        return future.get();
    }

    // Waits until `count` events of that name went out.
    bool wait_for_event(std::string_view event, std::size_t count,
                        std::chrono::seconds limit = std::chrono::seconds(900)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            const auto it = events_.find(std::string(event));
            return it != events_.end() && it->second >= count;
        });
    }

    // How many bytes of JSON went to the page.
    std::uint64_t bytes_passed() const { return bytes_; }

  private:
    // What the desktop host does with a message before the page gets it.
    void pass_on(const host::Json& value) {
        const std::string text = value.dump(-1, ' ', false, host::Json::error_handler_t::replace);
        std::string script;
        script.reserve(text.size());
        script.append(text);
        bytes_ += script.size();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    host::HostCallbacks callbacks_;
    std::map<std::string, std::size_t> events_;
    std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace qvx::bench
