// The executable of the desktop smoke test: the real application with a test script in the
// page (its first argument, a file), the page's console on standard output, and one extra
// command, "qvx_smoke_snapshot", that writes a PNG of the page to the path given as the second
// argument. Never installed; only the smoke test runs it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/shell/run.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/stop_signals.hpp"

int main(int argc, char** argv) {
    qvx::host::hold_stop_signals();  // as the product does
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <page script> <snapshot.png>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream script;
    script << in.rdbuf();
    const std::string snapshot = argv[2];

    qvx::host::GtkHost* gtk = nullptr;
    qvx::shell::RunOptions options;
    options.console_to_stdout = true;
    options.extra_page_script = script.str();
    options.on_host = [&gtk](void* host) { gtk = static_cast<qvx::host::GtkHost*>(host); };
    options.extra_commands = [&gtk, snapshot](const qvx::shell::App&,
                                              qvx::host::CommandRequest& request) {
        if (request.name != "qvx_smoke_snapshot")
            return false;
        auto reply = std::make_shared<qvx::host::Reply>(std::move(request.reply));
        gtk->save_snapshot(snapshot, [reply](qvx::host::Status status) {
            if (status)
                reply->resolve(qvx::host::Json(true));
            else
                reply->reject(qvx::host::Json(status.error()));
        });
        return true;
    };
    std::exit(qvx::shell::run({}, options));
}
