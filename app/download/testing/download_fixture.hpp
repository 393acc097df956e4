// For tests of the download commands: a whole application over the headless host and the real
// dispatcher on a temporary folder, with the mock phone over a folder of that tree ("phone"),
// the cache folder at "cache" and a manual device-flow clock. `open()` opens the phone through
// the device flow and waits for its first catalogue; `download()` starts a download and waits
// for its "qvx://download-done" and for the job slot to be free. Waits are for events; their
// limits are safety nets only.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/device/device_watcher.hpp"
#include "app/device/testing/flow_fixture.hpp"
#include "app/device/testing/manual_flow_clock.hpp"
#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/language.hpp"
#include "app/shell/state.hpp"
#include "app/shell/testing/job_end.hpp"
#include "platform/fs.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-device/mock/mock_provider.hpp"

namespace qvx::download::testing_support {

using Json = host::Json;
// Relative path on the phone -> content.
using PhoneFiles = std::map<std::string, std::string>;

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DownloadFixture {
  public:
    explicit DownloadFixture(const PhoneFiles& files, device::MockConfig config = {},
                             shell::Settings settings = {}, HistoryStore history = {}) {
        shell::override_ui_language(true);
        std::filesystem::create_directories(phone());
        for (const auto& [path, data] : files)
            shell::testing_support::write_file(phone(), path, data);
        config.root = phone();
        config.allow_delete = true;
        mock_ = device::make_mock_provider(config, [this](std::chrono::milliseconds) {
            if (on_chunk_delay)
                on_chunk_delay();
        });
        start(mock_, "mock", std::move(settings), std::move(history));
    }
    // Over another provider (the real backend): its first device is the phone `open()` opens.
    DownloadFixture(std::shared_ptr<device::DeviceProvider> provider,
                    std::string_view provider_name) {
        shell::override_ui_language(true);
        start(std::move(provider), provider_name, {}, {});
    }
    // A job still running (a wait that gave up) is stopped and waited for first: its thread uses
    // this fixture's host and state.
    ~DownloadFixture() {
        shell::testing_support::stop_jobs_before_teardown(host_, *state_);
        app_.reset();
    }

    host::HeadlessHost& host() { return host_; }
    shell::App& app() { return *app_; }
    shell::AppState& state() { return *state_; }
    device::MockProvider& provider() { return *mock_; }
    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path phone() const { return dir_.path() / "phone"; }
    std::filesystem::path dest() const { return dest_.empty() ? dir_.path() / "dest" : dest_; }

    host::Answer invoke(std::string name, Json args = Json::object()) {
        return host_.invoke(std::move(name), std::move(args));
    }

    // Waits for the `n`-th event of that name; its payload.
    Json wait_event(std::string_view name, std::size_t n) {
        EXPECT_TRUE(host_.wait_for_event(name, n)) << name;
        const auto events = host_.events(name);
        return events.size() >= n ? events[n - 1].value : Json();
    }

    // Waits for "qvx://catalog-done" of that generation.
    Json wait_catalog(std::uint64_t generation) {
        for (std::size_t n = 1;; ++n) {
            const Json done = wait_event("qvx://catalog-done", n);
            if (done.is_null() || done["generation"] == generation)
                return done;
        }
    }

    // Gives every phone file one fixed date (access and modification times, `at` in nanoseconds
    // since 1970), so two fixtures over the same files list the same dates however far apart
    // they were made. Before `open()`.
    void date_phone_files(std::int64_t at = 1'577'836'800'000'000'000) {  // 2020-01-01
        for (const auto& e : std::filesystem::recursive_directory_iterator(phone())) {
            if (e.is_regular_file()) {
                EXPECT_TRUE(fs::set_times(e.path(), at, at)) << e.path();
            }
        }
    }

    // Where downloads go; `use_dest` points it elsewhere (a card), before anything uses it.
    void use_dest(std::filesystem::path folder) { dest_ = std::move(folder); }

    // Opens the phone through the device flow; its first catalogue is read.
    void open() {
        device::DeviceInfo info;
        if (mock_) {
            info = mock_->state()->info;
        } else {
            auto list = provider_->list_devices();
            ASSERT_TRUE(list && !list->empty()) << "no device";
            info = std::move(list->front());
        }
        shell::on_device_change(*app_, shell::DeviceArrived{std::move(info)});
        ASSERT_TRUE(invoke("qvx_device_search", {{"choose", false}}).ok);
        ASSERT_FALSE(wait_catalog(1).is_null());
    }

    // The catalogue id of the file with that name.
    std::string id(const std::string& name) {
        const Json listing = invoke("qvx_catalog_items").value;
        for (const Json& item : listing["items"])
            if (item["name"] == name)
                return item["id"];
        ADD_FAILURE() << "no item " << name;
        return {};
    }

    // A start's arguments for these names into dest().
    Json start_args(const std::vector<std::string>& names, bool delete_after = false) {
        Json ids = Json::array();
        for (const std::string& name : names)
            ids.push_back(id(name));
        return {{"ids", ids},
                {"destination", dest().string()},
                {"deleteAfter", delete_after},
                {"convertHeic", false},
                {"deleteHeicOriginal", false}};
    }

    // A start's arguments for every file listed, with `answers` (a listed name -> its clash
    // answer) as the resolutions of the files of those names.
    Json start_args_for_all(const std::map<std::string, std::string>& answers) {
        Json args = start_args({});
        Json resolutions = Json::object();
        const Json listing = invoke("qvx_catalog_items").value;
        for (const Json& item : listing["items"]) {
            args["ids"].push_back(item["id"]);
            if (const auto it = answers.find(item["name"].get<std::string>()); it != answers.end())
                resolutions[item["id"].get<std::string>()] = it->second;
        }
        args["resolutions"] = resolutions;
        return args;
    }

    // Starts a download and waits for its end; the done payload, or the refusal.
    Json download(Json args) {
        const host::Answer answer = invoke("qvx_download_start", std::move(args));
        if (!answer.ok)
            return answer.value;
        return wait_done();
    }

    // Waits for the next "qvx://download-done" and then for the slot to be free.
    Json wait_done() {
        const Json done = wait_event("qvx://download-done", ++downloads_);
        while (shell::current_job_kind(state_->jobs))
            std::this_thread::yield();
        return done;
    }

    std::string activity() const { return read_text(dir_.path() / "logs" / "activity.log"); }

    // Called before each chunk the phone sends (on the download thread).
    std::function<void()> on_chunk_delay;

  private:
    void start(std::shared_ptr<device::DeviceProvider> provider, std::string_view name,
               shell::Settings settings, HistoryStore history) {
        provider_ = std::move(provider);
        state_ = std::make_shared<shell::AppState>(
            dir_.path() / "config", dir_.path() / "logs", name, provider_, std::move(settings),
            std::move(history), &std::chrono::system_clock::now);
        app_ = std::make_unique<shell::App>(
            host_, state_, pool_,
            env::table_env({{"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
                            {"HOME", dir_.path().string()}}),
            nullptr, clock_);
        host_.set_callbacks({.on_command = shell::command_handler(*app_)});
    }

    qvx::testing_support::TempDir dir_;
    host::HeadlessHost host_;
    std::shared_ptr<shell::testing_support::ManualFlowClock> clock_ =
        std::make_shared<shell::testing_support::ManualFlowClock>();
    std::shared_ptr<device::MockProvider> mock_;
    std::shared_ptr<device::DeviceProvider> provider_;
    std::shared_ptr<shell::AppState> state_;
    shell::TaskPool pool_{2};
    std::unique_ptr<shell::App> app_;
    std::size_t downloads_ = 0;
    std::filesystem::path dest_;
};

}  // namespace qvx::download::testing_support
