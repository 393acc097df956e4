// Process entry: the application's run function, whose code ends the process.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/run.hpp"
#include "platform/host/stop_signals.hpp"

namespace {

#if defined(QVX_DESKTOP_AUTOMATION)
// Test builds only: WebKit's WebDriver starts the program with "--automation"; the window is
// handed to it only when the test run also says so in QVX_TEST_AUTOMATION, so neither a stray
// argument nor a stray variable opens the window to automation.
void take_test_automation(std::vector<std::string>& args, qvx::shell::RunOptions& options) {
    const auto it = std::find(args.begin(), args.end(), "--automation");
    const char* wanted = std::getenv("QVX_TEST_AUTOMATION");
    if (it == args.end() || !wanted || std::string(wanted) != "1")
        return;
    args.erase(it);
    options.automation = true;
    if (const char* answers = std::getenv("QVX_TEST_FOLDER_ANSWERS"))
        options.folder_dialog_answers = answers;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask: a logout's SIGTERM then
    // reaches only the watcher that ends the program in order.
    qvx::host::hold_stop_signals();
    std::vector<std::string> args(argv + 1, argv + argc);
    qvx::shell::RunOptions options;
#if defined(QVX_DESKTOP_AUTOMATION)
    take_test_automation(args, options);
#endif
    std::exit(qvx::shell::run(args, options));
}
