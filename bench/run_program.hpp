// Runs a peer command line for a benchmark and waits for it: its exit status, or -1 when it
// could not start or did not exit normally.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qvx::bench {

// `cwd`: where it runs (empty: here); `quiet`: its output goes to /dev/null; `peak_kb`, when
// given, receives the program's peak resident memory in KiB as the kernel counts it, which is
// never below the caller's own size at the call (the program runs in the caller's memory until
// it starts): measure a peer while the caller is small; `cpu_seconds`, when given, the
// program's user and system time, its threads included.
inline int run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                       bool quiet = false, long* peak_kb = nullptr, double* cpu_seconds = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (peak_kb)
        *peak_kb = usage.ru_maxrss;
    if (cpu_seconds)
        *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qvx::bench
