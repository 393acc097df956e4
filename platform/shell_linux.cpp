#include "platform/shell.hpp"

namespace qvx::shell {

std::expected<int, std::string> UnavailableProcessRunner::run_and_wait(
    const std::vector<std::string>& argv, bool) {
    const std::string program = argv.empty() ? std::string("(no program)") : argv.front();
    return std::unexpected(program + ": not available on this system");
}

ProcessRunner& system_process_runner() {
    static UnavailableProcessRunner runner;  // stateless
    return runner;
}

}  // namespace qvx::shell
