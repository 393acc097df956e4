// The process's resident memory as the kernel counts it, for the memory benchmarks: now, and
// the highest it has been (the peak the user sees in a process monitor).
#pragma once

#include <fstream>
#include <string>

namespace qvx::bench {

struct Resident {
    double now_mb = 0;
    double peak_mb = 0;
};

// From /proc/self/status (VmRSS, VmHWM); zeros where it cannot be read.
inline Resident resident_memory() {
    Resident out;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        double kb = 0;
        if (key == "VmRSS:" && status >> kb)
            out.now_mb = kb / 1024.0;
        else if (key == "VmHWM:" && status >> kb)
            out.peak_mb = kb / 1024.0;
        else
            status.ignore(4096, '\n');
    }
    return out;
}

}  // namespace qvx::bench
