// The whole update path over the real pieces: libcurl against a loopback HTTPS server, minisign
// signatures made here, the installer launcher over the system's process runner.
#include <gtest/gtest.h>

#include "app/shell/dispatcher.hpp"
#include "app/shell/testing/diagnostic_capture.hpp"
#include "app/update/curl_https_client.hpp"
#include "app/update/install_at_exit.hpp"
#include "app/update/testing/signing.hpp"
#include "app/update/testing/tls_server.hpp"
#include "app/update/update_check.hpp"
#include "platform/host/headless.hpp"

namespace qvx::update {
namespace {

using namespace testing_support;

// Runs one check, a restart command and the exit step in the order the program would, all on this
// thread. The installer cannot be opened on the system the test expects, so the exit has to end in
// its failure branch.
TEST(UpdateLoopback, ACheckDownloadsAndVerifiesThenTheExitTakesTheInstallerFailurePath) {
    const qvx::testing_support::TempDir dir;
    const TestSigner signer;
    const std::string package = "MZ the 1.8.0 installer";
    std::string manifest;
    // The handler captures `manifest` by reference because the text needs the server's own address
    // and can only be written once the server exists. It is filled in before the check sends the
    // first request.
    TlsServer server([&](const std::string& path) -> TlsResponse {
        if (path == "/atualizacao/latest.json")
            return {200, manifest};
        if (path == "/setup.exe")
            return {200, package};
        return {404, ""};
    });
    manifest = host::Json{{"version", "1.8.0"},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"url", server.url("/setup.exe")},
                              {"signature", signer.sign_release(bytes_of(package), "1.8.0")}}}}}}
                   .dump();

    std::vector<int> exits;
    // The client is given the test server's CA file so that libcurl can verify its certificate,
    // and `end_process` only records the code, which keeps the test process alive.
    auto service = std::make_shared<UpdateService>(
        UpdaterSettings{.endpoints = {server.url("/atualizacao/latest.json")},
                        .public_key = signer.public_key_setting(),
                        .install_mode = "passive",
                        .current_version = "1.7.2"},
        UpdaterPlatform{
            .https = std::make_shared<CurlHttpsClient>(CurlOptions{.ca_file = server.ca_file()}),
            .launcher = std::make_shared<ProcessInstallerLauncher>(dir.path() / "updates",
                                                                   shell::system_process_runner()),
            .end_process = [&](int code) { exits.push_back(code); }});
    host::HeadlessHost host;
    shell::TaskPool pool{1};
    auto state = shell::load_app_state(dir.path() / "config", dir.path() / "logs",
                                       {.env = env::table_env({})});
    shell::App app(host, state, pool, env::table_env({}), service);
    host.set_callbacks({.on_command = shell::command_handler(app)});

    // Called directly instead of through `qvx_update_check`, which would post it to the pool and
    // require waiting for events.
    run_update_check(app, false);
    std::vector<std::string> kinds;
    for (const auto& event : host.events(kUpdateEvent))
        kinds.push_back(event.value["tipo"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"verificando", "baixando", "pronta"}));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/atualizacao/latest.json", "/setup.exe"}));
    // Accepted because the last status is "pronta" and no job holds the slot; it also sets
    // `restart_requested` for the exit step.
    ASSERT_TRUE(host.invoke("qvx_update_restart").ok);

    // Created after the check, so that its lines are those of the exit step.
    shell::testing_support::DiagnosticCapture log;
    install_pending_update(*service);
    // No exit code was recorded, so the failed launch left the process running.
    EXPECT_TRUE(exits.empty());
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("instalador não abriu: "), std::string::npos);
    EXPECT_NE(lines.back().find("not available on this system"), std::string::npos);
    // `is_empty` throws for a missing path, so this requires the launcher's folder to exist and to
    // hold no leftover installer.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "updates"));
}

}  // namespace
}  // namespace qvx::update
