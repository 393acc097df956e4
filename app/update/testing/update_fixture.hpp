// For tests: an application shell on a temporary folder with an update service over the fakes
// of fakes.hpp, a key pair whose public half is the configured key, and an update server that
// offers signed releases at fixed addresses. Commands go through the real dispatcher and the
// headless host, which records every "qvx://update" event.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/state.hpp"
#include "app/update/testing/fakes.hpp"
#include "app/update/testing/signing.hpp"
#include "app/update/update_service.hpp"
#include "app/update/update_status.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::update::testing_support {

inline constexpr const char* kManifestUrl = "https://updates.test/atualizacao/latest.json";

inline std::string package_url(const std::string& version) {
    return "https://updates.test/packages/" + version + "/setup.exe";
}

inline std::vector<std::uint8_t> package_bytes(const std::string& version) {
    return bytes_of("MZ installer of " + version);
}

struct FixtureOptions {
    std::vector<std::string> endpoints{kManifestUrl};
    // Empty: the test key's own.
    std::optional<std::string> public_key;
    // Sleeps recorded and added to the clock; the loop stops after this many.
    std::size_t sleeps_before_stop = 0;
    // Called for each sleep (its index and length) instead of moving the clock on: it must
    // move the clock itself.
    std::function<void(std::size_t, std::chrono::seconds)> during_sleep;
};

class UpdateFixture {
  public:
    explicit UpdateFixture(FixtureOptions options = {}) {
        UpdaterSettings settings{
            .endpoints = options.endpoints,
            .public_key = options.public_key.value_or(signer_.public_key_setting()),
            .install_mode = "passive",
            .current_version = "1.7.2",
            .args = {"--from-test"}};
        UpdaterPlatform platform{.https = https_,
                                 .launcher = launcher_,
                                 .end_process = [this](int code) { exits_.end(code); }};
        const std::size_t stop_after = options.sleeps_before_stop;
        auto during = std::move(options.during_sleep);
        service_ = std::make_shared<UpdateService>(
            std::move(settings), std::move(platform), [this] { return clock_.now(); },
            [this, stop_after, during](std::chrono::seconds how_long) {
                std::size_t index = 0;
                {
                    std::lock_guard lock(sleeps_mutex_);
                    index = sleeps_.size();
                    sleeps_.push_back({clock_.seconds(), how_long});
                    if (sleeps_.size() > stop_after)
                        return false;
                }
                if (during)
                    during(index, how_long);
                else
                    clock_.advance(how_long);
                return true;
            });
        state_ = shell::load_app_state(dir_.path() / "config", dir_.path() / "logs",
                                       {.env = env::table_env({})});
        app_ = std::make_unique<shell::App>(host_, state_, pool_, env::table_env({}), service_);
        host_.set_callbacks({.on_command = shell::command_handler(*app_)});
    }

    // The manifest offers `version`, its package signed with the test key (or `signature`).
    void offer(const std::string& version, std::optional<std::string> signature = {}) {
        const auto bytes = package_bytes(version);
        host::Json manifest = {
            {"version", version},
            {"notes", "notes"},
            {"pub_date", "2024-01-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", package_url(version)},
                {"signature", signature.value_or(signer_.sign_release(bytes, version))}}}}}};
        https_->serve(kManifestUrl, 200, bytes_of(manifest.dump()));
        https_->serve(package_url(version), 200, bytes);
    }

    // The `tipo`s of the "qvx://update" events so far, in order.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& event : host_.events(kUpdateEvent))
            out.push_back(event.value["tipo"].get<std::string>());
        return out;
    }
    std::vector<host::Json> update_events() const {
        std::vector<host::Json> out;
        for (const auto& event : host_.events(kUpdateEvent))
            out.push_back(event.value);
        return out;
    }

    Estado& estado() { return service_->estado(); }
    std::optional<std::string> pending_version() {
        std::lock_guard lock(estado().mutex);
        if (!estado().pending)
            return std::nullopt;
        return estado().pending->release.version;
    }
    std::optional<std::uint64_t> last_check() {
        std::lock_guard lock(estado().mutex);
        return estado().last_check;
    }
    std::vector<std::pair<std::int64_t, std::chrono::seconds>> sleeps() {
        std::lock_guard lock(sleeps_mutex_);
        return sleeps_;
    }

    shell::App& app() { return *app_; }
    host::HeadlessHost& host() { return host_; }
    shell::AppState& state() { return *state_; }
    UpdateService& service() { return *service_; }
    FakeHttps& https() { return *https_; }
    FakeLauncher& launcher() { return *launcher_; }
    FakeClock& clock() { return clock_; }
    ExitRecorder& exits() { return exits_; }
    const TestSigner& signer() const { return signer_; }
    std::filesystem::path root() const { return dir_.path(); }

  private:
    qvx::testing_support::TempDir dir_;
    TestSigner signer_;
    std::shared_ptr<FakeHttps> https_ = std::make_shared<FakeHttps>();
    std::shared_ptr<FakeLauncher> launcher_ = std::make_shared<FakeLauncher>();
    FakeClock clock_;
    ExitRecorder exits_;
    std::mutex sleeps_mutex_;
    std::vector<std::pair<std::int64_t, std::chrono::seconds>> sleeps_;
    std::shared_ptr<UpdateService> service_;
    host::HeadlessHost host_;
    std::shared_ptr<shell::AppState> state_;
    std::unique_ptr<shell::App> app_;
    shell::TaskPool pool_{2};  // last: destroyed first, while what its tasks use still lives
};

}  // namespace qvx::update::testing_support
