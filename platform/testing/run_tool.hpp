// For tests: runs a tool from an argv vector (never a shell string) and waits for it. Its output
// goes to the file `log`, not a pipe: a FUSE daemon keeps the descriptors it inherited, so a
// pipe would never end. Returns the exit status (127 when it cannot start, 128 when killed) and
// the first 400 bytes of its output in `out`. With a `cwd`, the tool starts in that folder (for
// relative paths in its arguments).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvx::testing_support {

inline int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log,
                    std::string& out, const std::filesystem::path& cwd = {}) {
    out.clear();
    const pid_t pid = ::fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0)
            ::dup2(null, 0);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && out.empty())
        out = argv[0] + " is not installed";
    if (out.size() > 400)
        out.resize(400);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace qvx::testing_support
