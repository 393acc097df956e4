// The desktop shell as the application uses it: opening a path with the program associated
// with it or showing it in the file manager (`Opener`), and starting a system tool and waiting
// for its exit code (`ProcessRunner`). Programs are always started from an argument vector,
// never through a command-line string. The tools the application would start on the system it
// was written for (the driver utility, the device manager console) do not exist here, so the
// system runner is a stand-in that reports every program as not available. Implementations are
// safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace qvx::shell {

class Opener {
  public:
    virtual ~Opener() = default;
    // Opens `path` with its associated program; fails with the desktop's text.
    virtual std::expected<void, std::string> open(const std::string& path) = 0;
    // Shows `path` selected in its folder; fails with the desktop's text.
    virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
};

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // Starts `argv[0]` with the rest as its arguments, with the administrator's rights when
    // `elevated` (the user is asked), and waits for it without a time limit. Gives its exit
    // code, or the reason it could not be started.
    virtual std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv,
                                                         bool elevated) = 0;
    // Starts `argv[0]` with the rest as its arguments and returns once it has started, without
    // waiting for it (an installer that replaces this program needs it gone). Gives the reason
    // it could not be started. A runner that starts nothing reports the program as not
    // available.
    virtual std::expected<void, std::string> start(const std::vector<std::string>& argv);
};

// "<program>: not available on this system" for every program.
class UnavailableProcessRunner final : public ProcessRunner {
  public:
    std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv,
                                                 bool elevated) override;
    std::expected<void, std::string> start(const std::vector<std::string>& argv) override;
};

// The runner of this system: the stand-in above. It holds no state.
ProcessRunner& system_process_runner();

}  // namespace qvx::shell
