/*
 * Walks `/proc`, takes each all-digit entry name as a process and hands its arguments to the
 * visitor until that returns true.
 */
#include "platform/process_args.hpp"

#include <fstream>

namespace qvx::fs {

void visit_process_args(const std::function<bool(const ProcessArgs&)>& visit) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        ProcessArgs process{entry.path(), {}};
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        // The kernel ends each argument with a NUL, so splitting there keeps spaces and empty
        // arguments intact.
        for (std::string arg; std::getline(in, arg, '\0');)
            process.args.push_back(arg);
        if (visit(process))
            return;
    }
}

}  // namespace qvx::fs
