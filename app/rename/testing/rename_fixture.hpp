// For tests of the folder rename commands: a whole application on a temporary folder, driven
// through the real dispatcher and a headless host whose events can trigger a test's own action
// on the thread that emits them (to cancel a scan or open another folder at a chosen phase,
// without timing). Also small helpers to make files with a chosen date and to wait for a job's
// done event and for the job slot to be free again. Header-only test support.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/language.hpp"
#include "app/shell/state.hpp"
#include "app/shell/testing/job_end.hpp"
#include "platform/fs.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::folder_rename::testing_support {

using host::Json;
namespace stdfs = std::filesystem;

// A host that records through a `HeadlessHost` and, after recording an event, calls the
// test's hook with it (on the emitting thread).
class HookedHost final : public host::Host {
  public:
    using Hook = std::function<void(std::string_view event, const Json& payload)>;

    host::HeadlessHost& inner() { return inner_; }
    const host::HeadlessHost& inner() const { return inner_; }

    void set_hook(Hook hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    void set_callbacks(host::HostCallbacks callbacks) override {
        inner_.set_callbacks(std::move(callbacks));
    }
    host::Status emit(std::string_view event, const Json& payload) override {
        auto status = inner_.emit(event, payload);
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook)
            hook(event, payload);
        return status;
    }
    bool main_window_exists() override { return inner_.main_window_exists(); }
    host::Status window_request(host::WindowRequest r) override { return inner_.window_request(r); }
    std::expected<bool, std::string> window_query(host::WindowQuery q) override {
        return inner_.window_query(q);
    }
    host::Status create_tray(const host::TraySpec& spec) override {
        return inner_.create_tray(spec);
    }
    host::Status notify(std::string_view title, std::string_view body) override {
        return inner_.notify(title, body);
    }
    std::optional<std::string> pick_folder(const host::FolderDialog& d) override {
        return inner_.pick_folder(d);
    }
    host::Status open_path(const std::string& path) override { return inner_.open_path(path); }
    host::Status reveal_path(const std::string& path) override { return inner_.reveal_path(path); }
    std::expected<bool, std::string> autostart_is_enabled() override {
        return inner_.autostart_is_enabled();
    }
    host::Status autostart_enable() override { return inner_.autostart_enable(); }
    host::Status autostart_disable() override { return inner_.autostart_disable(); }
    void exit(int code) override { inner_.exit(code); }
    void restart() override { inner_.restart(); }

  private:
    host::HeadlessHost inner_;
    std::mutex mutex_;
    Hook hook_;
};

class RenameFixture {
  public:
    // Portuguese and UTC unless a test says otherwise, so texts and names are fixed.
    RenameFixture() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        shell::override_ui_language(false);
        shell::StateSources sources;
        sources.env = env::table_env({});
        state_ =
            shell::load_app_state(dir_.path() / "config", dir_.path() / "logs", std::move(sources));
        app_ = std::make_unique<shell::App>(host_, state_, pool_, env::table_env({}));
        host_.set_callbacks({.on_command = shell::command_handler(*app_)});
        stdfs::create_directories(folder());
    }
    // A job still running (a wait that gave up) is stopped and waited for first: its thread uses
    // this fixture's host and state.
    ~RenameFixture() { shell::testing_support::stop_jobs_before_teardown(host(), *state_); }
    RenameFixture(const RenameFixture&) = delete;
    RenameFixture& operator=(const RenameFixture&) = delete;

    HookedHost& hooked() { return host_; }
    host::HeadlessHost& host() { return host_.inner(); }
    shell::App& app() { return *app_; }
    shell::AppState& state() { return *state_; }
    stdfs::path root() const { return dir_.path(); }
    // The folder most tests rename.
    stdfs::path folder() const { return dir_.path() / "photos"; }

    host::Answer invoke(std::string name, Json args = Json::object()) {
        return host().invoke(std::move(name), std::move(args));
    }

    // The payloads of the events of that name, in order.
    std::vector<Json> payloads(std::string_view event) const {
        std::vector<Json> out;
        for (const auto& m : host_.inner().events(event))
            out.push_back(m.value);
        return out;
    }

    // Waits for the `count`-th event of that name, then for the job slot to be free (a job
    // frees it right after its done event).
    Json wait_done(std::string_view event, std::size_t count = 1) {
        if (!host().wait_for_event(event, count))
            return Json("timed out");
        wait_slot_free();
        return payloads(event).at(count - 1);
    }

    void wait_slot_free() {
        for (;;) {
            {
                std::lock_guard lock(state_->jobs.mutex);
                if (!state_->jobs.current)
                    return;
            }
            std::this_thread::yield();
        }
    }

    // The lines of the activity log, without their time stamps.
    std::vector<std::string> activity_lines() const {
        std::vector<std::string> lines;
        std::ifstream in(state_->activity.path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() > 20 ? line.substr(20) : line);
        return lines;
    }

  private:
    // Declared so that the pool (whose tasks use the app) is destroyed first.
    qvx::testing_support::TempDir dir_;
    HookedHost host_;
    std::shared_ptr<shell::AppState> state_;
    std::unique_ptr<shell::App> app_;
    shell::TaskPool pool_{2};
};

// Writes a file (making its folders) whose modification time is `unix_seconds`; with no
// metadata date inside, that time is the date the scan names it after.
inline void put_file(const stdfs::path& path, std::string_view content,
                     std::int64_t unix_seconds = 1'700'000'000) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    const std::int64_t ns = unix_seconds * 1'000'000'000;
    (void)fs::set_times(path, ns, ns);
}

}  // namespace qvx::folder_rename::testing_support
