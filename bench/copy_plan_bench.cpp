// Name planning for many files of one name: the drive copy's `plan_copy_targets` over 4,000
// items all called "IMG_0001.JPG" (the name already in the destination), against the download
// planner's `plan_target_names` over the same names and destination in the same run. Both ask
// the destination about every candidate name; the ratio shows what the copy plan adds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "app/download/download_plan.hpp"
#include "app/external/copy_plan.hpp"
#include "bench/ratio_reporter.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx {
namespace {

constexpr int kFiles = 4000;
constexpr const char* kName = "IMG_0001.JPG";

// A destination holding the name itself, so every file needs a "_dupN" name.
struct Destination {
    Destination() { std::ofstream(dir.path() / kName) << "x"; }
    testing_support::TempDir dir;
};

void BM_CopyPlanSameName(benchmark::State& state) {
    const Destination dest;
    std::vector<external::ExternalItem> items(kFiles);
    for (int i = 0; i < kFiles; ++i)
        items[i].id = "DCIM/" + std::to_string(i) + "/" + kName;
    for (auto _ : state) {
        auto plan = external::plan_copy_targets(items, {ExternalCopyLayout::Type::flat}, {},
                                                dest.dir.path());
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_DownloadPlanSameName(benchmark::State& state) {
    const Destination dest;
    std::vector<download::PlanItem> items(kFiles);
    for (int i = 0; i < kFiles; ++i)
        items[i] = {std::to_string(i), kName};
    const download::TakenName on_disk = download::names_on_disk(dest.dir.path().string());
    for (auto _ : state) {
        auto plan = download::plan_target_names(items, {}, on_disk);
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_CopyPlanSameName)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadPlanSameName)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qvx

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qvx::bench::RatioReporter reporter(
        {{"copy plan / download plan (4,000 same name)", "BM_CopyPlanSameName/real_time",
          "BM_DownloadPlanSameName/real_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
