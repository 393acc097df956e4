// The executable of the browser tests: the real application (set-up, shared state, every
// command and event) over the HTTP test host instead of the desktop window, so a headless
// browser can drive the real page against the real backend. Never installed.
//
// It prints "QVX-HTTP-HOST <address>" on standard output once set-up has run, then serves until
// the application exits. The folders come from the XDG variables and the mock device from
// QVX_MOCK_DEVICE, as in the product. Differences from the product, all for tests:
//   - no single-instance guard and no update thread (nothing checks by itself);
//   - the update service talks to an in-memory update server signed with a key made for this
//     run, so a check from the page really downloads and verifies a package;
//   - extra commands, named "qvx_test_*", let a test answer folder dialogs, read what the
//     application asked of the desktop, pick a tray menu item, send an event and offer an
//     update.
// Usage: quonderavelix-http [--port N]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/device/device_watcher.hpp"
#include "app/shell/app_config.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/stop_in_order.hpp"
#include "app/shell/window.hpp"
#include "app/ui_embedded.hpp"
#include "app/update/testing/fakes.hpp"
#include "app/update/testing/signing.hpp"
#include "app/update/update_service.hpp"
#include "platform/host/http/http_host.hpp"
#include "platform/host/stop_signals.hpp"
#include "platform/utf8_locale.hpp"

namespace {

using qvx::host::CommandRequest;
using qvx::host::HttpHost;
using qvx::host::Json;
namespace support = qvx::update::testing_support;

// The in-memory update server: answers "no update" until a test offers a version.
struct UpdateServer {
    std::shared_ptr<support::FakeHttps> https = std::make_shared<support::FakeHttps>();
    support::TestSigner signer;
    std::string manifest_url;

    void offer(const std::optional<std::string>& version) {
        if (!version) {
            https->serve(manifest_url, 204, {});
            return;
        }
        const std::string package_url =
            "https://updates.invalid/quonderavelix-" + *version + "-setup.exe";
        const auto package = support::bytes_of("installer of " + *version);
        Json manifest = {{"version", *version},
                         {"notes", "test release"},
                         {"url", package_url},
                         {"signature", signer.sign_release(package, *version)}};
        https->serve(package_url, 200, package);
        https->serve(manifest_url, 200, support::bytes_of(manifest.dump()));
    }
};

Json pairs(const std::vector<std::pair<std::string, std::string>>& list) {
    Json out = Json::array();
    for (const auto& [a, b] : list)
        out.push_back(Json::array({a, b}));
    return out;
}

Json journal(HttpHost& host) {
    auto& rec = host.recorder();
    Json dialogs = Json::array();
    for (const auto& d : rec.dialogs_shown()) {
        Json entry = Json::object();
        entry["title"] = d.title ? Json(*d.title) : Json();
        entry["defaultPath"] = d.default_path ? Json(*d.default_path) : Json();
        dialogs.push_back(entry);
    }
    const auto window = rec.window();
    Json out = Json::object();
    out["opened"] = pairs(rec.opened());
    out["notifications"] = pairs(rec.notifications());
    out["dialogs"] = dialogs;
    out["window"] = {
        {"exists", window.exists}, {"visible", window.visible}, {"focused", window.focused}};
    out["autostart"] = rec.autostart_enabled();
    out["exitCodes"] = rec.exit_codes();
    out["restarts"] = rec.restarts();
    return out;
}

// The test commands; true when `request` was one of them (it is then answered).
bool test_command(HttpHost& host, UpdateServer& updates, CommandRequest& request) {
    const Json& args = request.arguments;
    if (request.name == "qvx_test_dialog_answer") {
        const auto it = args.is_object() ? args.find("answer") : args.end();
        if (it != args.end() && it->is_string())
            host.recorder().script_dialog_answer(it->get<std::string>());
        else
            host.recorder().script_dialog_answer(std::nullopt);
        request.reply.resolve(Json());
        return true;
    }
    if (request.name == "qvx_test_journal") {
        request.reply.resolve(journal(host));
        return true;
    }
    if (request.name == "qvx_test_emit") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
            request.reply.reject(Json("qvx_test_emit needs an event name"));
            return true;
        }
        host.emit(args["event"].get<std::string>(), args.value("payload", Json()));
        request.reply.resolve(Json());
        return true;
    }
    if (request.name == "qvx_test_tray_click") {
        // The user picks an item of the tray menu ("open", "settings", "quit").
        if (!args.is_object() || !args.contains("item") || !args["item"].is_string()) {
            request.reply.reject(Json("qvx_test_tray_click needs an item id"));
            return true;
        }
        host.recorder().click_tray_item(args["item"].get<std::string>());
        request.reply.resolve(Json());
        return true;
    }
    if (request.name == "qvx_test_update_offer") {
        const auto it = args.is_object() ? args.find("version") : args.end();
        updates.offer(it != args.end() && it->is_string() ? std::optional(it->get<std::string>())
                                                          : std::nullopt);
        request.reply.resolve(Json());
        return true;
    }
    return false;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "quonderavelix-http: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // As the desktop application: a stop signal ends the application in order, once it is set
    // up (until then it waits).
    qvx::host::hold_stop_signals();
    // As the desktop application: phones' file names keep their letters.
    (void)qvx::locale::use_utf8_character_type();
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        else
            return fail("usage: quonderavelix-http [--port N]");
    }

    const auto env = qvx::env::process_env();
    auto config = qvx::shell::parse_built_in_config(qvx::ui::kBuiltInConfigText);
    if (!config)
        return fail("the built-in configuration could not be read: " + config.error());

    auto made =
        HttpHost::create({.files = qvx::ui::kEmbeddedUiFiles,
                          .content_security_policy = qvx::shell::content_security_policy(*config),
                          .port = port});
    if (!made)
        return fail(made.error());
    HttpHost& host = **made;

    UpdateServer updates;
    updates.manifest_url = config->updater.endpoints.empty()
                               ? std::string("https://updates.invalid/latest.json")
                               : config->updater.endpoints.front();
    updates.offer(std::nullopt);
    auto service = std::make_shared<qvx::update::UpdateService>(
        qvx::update::UpdaterSettings{.endpoints = {updates.manifest_url},
                                     .public_key = updates.signer.public_key_setting(),
                                     .install_mode = config->updater.install_mode,
                                     .current_version = config->version,
                                     .args = {}},
        qvx::update::UpdaterPlatform{.https = updates.https,
                                     .launcher = std::make_shared<support::FakeLauncher>(),
                                     .end_process = [](int) {}});

    qvx::shell::TaskPool tasks;
    std::unique_ptr<qvx::shell::App> app;
    std::unique_ptr<qvx::host::StopSignalWatch> stop_watch;
    qvx::shell::SetupHooks hooks;
    hooks.start_device_watcher = &qvx::shell::start_device_watcher;

    // Browser tests that are about having no device access, and every test that must not see
    // the machine's own USB devices, start without the libgphoto2 provider.
    qvx::shell::StateSources sources;
    if (auto off = env("QVX_TEST_NO_DEVICE_PROVIDER"); off && !off->empty())
        sources.portable_devices = [] { return std::shared_ptr<qvx::device::DeviceProvider>(); };

    auto code = host.run([&]() -> qvx::host::Status {
        auto ready = qvx::shell::setup({.host = host,
                                        .tasks = tasks,
                                        .env = env,
                                        .sources = sources,
                                        .hooks = hooks,
                                        .update = service});
        if (!ready)
            return std::unexpected(ready.error());
        app = std::move(*ready);
        auto watch =
            qvx::host::StopSignalWatch::start([&app](int) { qvx::shell::quit_in_order(*app); });
        if (!watch)
            return std::unexpected("the stop signals cannot be watched: " + watch.error());
        stop_watch = std::move(*watch);
        auto callbacks = qvx::shell::app_callbacks(*app);
        auto dispatch = callbacks.on_command;
        callbacks.on_command = [&host, &updates, dispatch](CommandRequest& request) {
            return test_command(host, updates, request) || dispatch(request);
        };
        host.set_callbacks(std::move(callbacks));
        std::printf("QVX-HTTP-HOST %s/\n", host.origin().c_str());
        std::fflush(stdout);
        return {};
    });
    if (!code)
        return fail(code.error());
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
    // Jobs, workers and device threads end with the process, as in the product.
    std::_Exit(*code);
}
