// A Google Benchmark reporter that prints the usual table, then each measurement as a ratio to
// its baseline measured in the same run. Single-threaded use in one benchmark process.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvx::bench {

class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    // One printed line: `label`, then the real time of benchmark `measured` divided by that of
    // `baseline` (names as Google Benchmark reports them, e.g. "BM_Copy/real_time").
    struct Ratio {
        std::string label;
        std::string measured;
        std::string baseline;
    };

    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& r : ratios_)
            if (times_.contains(r.measured) && times_.contains(r.baseline) &&
                times_[r.baseline] > 0)
                std::printf("ratio %-42s %.2f\n", r.label.c_str(),
                            times_[r.measured] / times_[r.baseline]);
    }

  private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> times_;
};

}  // namespace qvx::bench
