/*
 * Answers every request to run a program with the same error text and starts nothing.
 */
#include "platform/shell.hpp"

namespace qvx::shell {

namespace {

std::string not_available(const std::vector<std::string>& argv) {
    // `front()` on an empty vector is undefined, so an empty `argv` gets a placeholder name.
    const std::string program = argv.empty() ? std::string("(no program)") : argv.front();
    return program + ": not available on this system";
}

}  // namespace

// Default for runners that only implement `run_and_wait`.
std::expected<void, std::string> ProcessRunner::start(const std::vector<std::string>& argv) {
    return std::unexpected(not_available(argv));
}

std::expected<int, std::string> UnavailableProcessRunner::run_and_wait(
    const std::vector<std::string>& argv, bool) {
    return std::unexpected(not_available(argv));
}

std::expected<void, std::string> UnavailableProcessRunner::start(
    const std::vector<std::string>& argv) {
    return std::unexpected(not_available(argv));
}

ProcessRunner& system_process_runner() {
    // Built on the first call; that initialization is thread-safe.
    static UnavailableProcessRunner runner;  // stateless
    return runner;
}

}  // namespace qvx::shell
