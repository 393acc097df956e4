// The process start: one running instance per user (a later launch hands over and ends with
// 0), the built-in configuration read on a thread with an 8 MiB stack, the desktop host
// created with the embedded interface, set-up once the window exists, then the loop until the
// application asks to exit. Returns only to end the process: `main` passes the code to exit.
// Runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

// For test builds of the executable only; the product passes nothing.
struct RunOptions {
    // The page's console messages written out by the web view (on standard error).
    bool console_to_stdout = false;
    // A script that runs in the page after the host's own.
    std::string extra_page_script;
    // Commands served before the dispatcher (true: taken).
    std::function<bool(const App&, host::CommandRequest&)> extra_commands;
    // Called once the host exists, for test hooks that need it (snapshots).
    std::function<void(void* gtk_host)> on_host;
    // A WebDriver session drives the window, and folder dialogs are answered from this file
    // (see GtkHostConfig).
    bool automation = false;
    std::string folder_dialog_answers;
};

// The exit code of the process.
int run(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace qvx::shell
