// The command lines of the running processes this user may read, for telling which daemon
// serves a mount (a FUSE driver or union names its device, image or layers on its command line).
//
// Functions only, thread-safe; a process that ends meanwhile or belongs to another user is left
// out.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvx::fs {

struct ProcessArgs {
    std::filesystem::path proc_dir;  // "/proc/<pid>": its cwd, exe, ... are read below it
    std::vector<std::string> args;   // argv, the program first
};

// Calls `visit` for each running process until it returns true (found what it looked for).
void visit_process_args(const std::function<bool(const ProcessArgs&)>& visit);

}  // namespace qvx::fs
