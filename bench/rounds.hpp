// Measures of a benchmark's rounds, for the programs that put one side beside its peer round by
// round: a program run in a process of its own with its wall time, CPU time and peak memory;
// this process's own CPU time; and the minimum and median of a measure over the rounds.
// Single-threaded use in one benchmark process.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/run_program.hpp"

namespace qvx::bench {

// One measure over the rounds.
struct Samples {
    std::vector<double> values;

    void add(double v) { values.push_back(v); }
    double min() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double median() const {
        if (values.empty())
            return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

// What one run of a program cost: wall seconds from its start to its end, CPU seconds (user and
// system, every thread), and its peak resident memory in MB.
struct ProgramRun {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    double peak_mb = 0;
};

// Runs `args` from `cwd` (output discarded when `quiet`) and measures it; `ok` is its exit
// status 0. Call while this process is small: its peak counts from the spawn.
inline ProgramRun run_measured(const std::vector<std::string>& args,
                               const std::filesystem::path& cwd = {}, bool quiet = true) {
    ProgramRun run;
    long peak_kb = 0;
    const auto start = Clock::now();
    run.ok = run_program(args, cwd, quiet, &peak_kb, &run.cpu) == 0;
    run.wall = seconds_since(start);
    run.peak_mb = static_cast<double>(peak_kb) / 1024.0;
    return run;
}

// The user and system time this process has used so far, every thread of it.
inline double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The path of this program, to run a part of a benchmark in a process of its own.
inline std::string self_program() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace qvx::bench
