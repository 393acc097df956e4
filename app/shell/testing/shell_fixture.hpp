// For tests: a whole application shell on a temporary folder, driven through the headless
// host and the real dispatcher. The configuration folder is `config()`, the log folder
// `logs()`; the environment is the table given (nothing of the real one).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/state.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::shell::testing_support {

class ShellFixture {
  public:
    using Env = std::map<std::string, std::string, std::less<>>;

    explicit ShellFixture(Env env = {}, StateSources sources = {}) {
        sources.env = env::table_env(env);
        state_ = load_app_state(dir_.path() / "config", dir_.path() / "logs", std::move(sources));
        app_ = std::make_unique<App>(host_, state_, pool_, env::table_env(env));
        host_.set_callbacks({.on_command = command_handler(*app_)});
    }

    host::HeadlessHost& host() { return host_; }
    App& app() { return *app_; }
    AppState& state() { return *state_; }
    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path config() const { return dir_.path() / "config"; }
    std::filesystem::path logs() const { return dir_.path() / "logs"; }

    host::Answer invoke(std::string name, host::Json args = host::Json::object()) {
        return host_.invoke(std::move(name), std::move(args));
    }

  private:
    // Declared so that the pool (whose tasks use the app) is destroyed first.
    qvx::testing_support::TempDir dir_;
    host::HeadlessHost host_;
    std::shared_ptr<AppState> state_;
    std::unique_ptr<App> app_;
    TaskPool pool_{2};
};

}  // namespace qvx::shell::testing_support
