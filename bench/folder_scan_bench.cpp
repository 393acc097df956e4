// Times `qvx_folder_scan` from the command to its `qvx://scan-done` event over a generated
// camera folder, through the real dispatcher and the headless host, against the naming engine
// alone doing the same work in the same run (scan_folder with capture dates read from the
// files' content, the renamed mark consulted): the difference is what the job, its events and
// the review cost. Then times `qvx_review_set_checked` at that size, one name per call, against
// recounting the review lists on every tick. Caches are warm; the best of several rounds counts.
//
// Usage: folder_scan_bench --dir <folder> [--files N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/rename/renamed_stamp.hpp"
#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/language.hpp"
#include "app/shell/state.hpp"
#include "bench/bench_support.hpp"
#include "bench/camera_folder.hpp"
#include "platform/host/headless.hpp"
#include "qvx-core/dates.hpp"
#include "qvx-core/naming.hpp"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::Clock;
using qvx::bench::ContentDates;
using qvx::bench::seconds_since;
using qvx::host::Json;

constexpr int kRounds = 5;
constexpr int kTicks = 2000;

std::size_t engine_scan(const stdfs::path& dir) {
    ContentDates dates;
    qvx::ScanOptions options;
    options.kinds = qvx::kind_bits::all;
    options.skip_stamped = true;
    return qvx::scan_folder(dir, options, dates, qvx::renamed_stamp_service()).renames.size();
}

void wait_slot_free(qvx::shell::AppState& state) {
    for (;;) {
        {
            std::lock_guard lock(state.jobs.mutex);
            if (!state.jobs.current)
                return;
        }
        std::this_thread::yield();
    }
}

// What a tick would cost without the kept counts: every list recounted against the unchecked
// set, as the review report defines them.
std::uint64_t recount(const qvx::ScanResult& scan, const qvx::NameSet& unchecked) {
    std::uint64_t sum = 0;
    for (const auto& [category, n] : qvx::count_review_categories(scan))
        sum += n;
    for (auto c :
         {qvx::ReviewCategory::renames, qvx::ReviewCategory::junk, qvx::ReviewCategory::suffixed})
        for (const std::string& name : qvx::review_list(scan, c))
            sum += unchecked.contains(name) ? 0 : 1;
    return sum;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = qvx::bench::parse_dir_and_files(argc, argv, "folder_scan_bench");
    if (!args)
        return 2;
    const stdfs::path& dir = args->dir;
    const std::size_t files = args->files;
    const stdfs::path folder = dir / "photos";
    if (!qvx::bench::generate_camera_folder(folder, files)) {
        std::fprintf(stderr, "cannot make %s\n", folder.c_str());
        return 1;
    }
    ::setenv("TZ", "UTC", 1);
    qvx::shell::override_ui_language(false);

    qvx::shell::StateSources sources;
    sources.env = qvx::env::table_env({});
    auto state = qvx::shell::load_app_state(dir / "config", dir / "logs", std::move(sources));
    qvx::host::HeadlessHost host;
    qvx::shell::TaskPool pool(2);
    qvx::shell::App app(host, state, pool, qvx::env::table_env({}));
    host.set_callbacks({.on_command = qvx::shell::command_handler(app)});

    if (!host.invoke("qvx_folder_open", {{"folder", folder.string()}}).ok) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    engine_scan(folder);  // warm the caches

    double best_engine = 1e9, best_command = 1e9;
    std::size_t renames = 0;
    std::size_t scans = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        renames = engine_scan(folder);
        best_engine = std::min(best_engine, seconds_since(t0));

        t0 = Clock::now();
        const auto started = host.invoke(
            "qvx_folder_scan", {{"kinds", {"photo", "video", "audio", "document", "other"}}});
        if (!started.ok ||
            !host.wait_for_event("qvx://scan-done", ++scans, std::chrono::seconds(600))) {
            std::fprintf(stderr, "scan failed\n");
            return 1;
        }
        best_command = std::min(best_command, seconds_since(t0));
        wait_slot_free(*state);
    }
    const Json review = host.events("qvx://scan-done").back().value["review"];

    // One name per tick, unchecked then checked again, as a user clicking through the list.
    std::vector<std::string> names;
    qvx::ScanResult scan;
    {
        auto session = state->rename.lock();
        scan = *(*session)->scan();
    }
    for (std::size_t i = 0; i < scan.renames.size() && names.size() < kTicks / 2; i += 37)
        names.push_back(scan.renames[i].old_name);
    std::vector<double> ticks;
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& name : names) {
            const auto t0 = Clock::now();
            const auto answer =
                host.invoke("qvx_review_set_checked", {{"names", {name}}, {"checked", pass == 1}});
            ticks.push_back(seconds_since(t0) * 1e3);
            if (!answer.ok)
                return 1;
        }
    qvx::NameSet unchecked;
    std::vector<double> recounts;
    for (std::size_t i = 0; i < 20 && i < names.size(); ++i) {
        unchecked.insert(names[i]);
        const auto t0 = Clock::now();
        volatile std::uint64_t sink = recount(scan, unchecked);
        (void)sink;
        recounts.push_back(seconds_since(t0) * 1e3);
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    fmt::print("folder scan over {} files: {} renames, {} set aside, {} without a date\n", files,
               renames, review["counts"]["junk"].get<std::uint64_t>(),
               review["counts"]["missing"].get<std::uint64_t>());
    fmt::print("naming engine alone (scan_folder, content dates, mark read): {:.3f} s\n",
               best_engine);
    fmt::print("qvx_folder_scan to qvx://scan-done: {:.3f} s\n", best_command);
    fmt::print("ratio: {:.2f}\n", best_command / best_engine);
    fmt::print("qvx_review_set_checked, {} ticks: median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms\n",
               ticks.size(), percentile(ticks, 0.5), percentile(ticks, 0.99),
               *std::max_element(ticks.begin(), ticks.end()));
    fmt::print("recounting the lists on each tick instead: median {:.3f} ms\n",
               percentile(recounts, 0.5));
    fmt::print("peak memory: {:.1f} MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
