// Times a whole folder rename through the commands on a generated camera folder: open, scan
// (to its done event), prepare, apply in place into year/month sub-folders (to its done event)
// and undo, through the real dispatcher and the headless host. Beside it, in the same run and
// on the same folder, the naming engine's own floor for the same work: scan_folder with
// content dates, build_rename_plan and find_collisions, apply_plan and undo_last_run called
// directly. Each side runs twice, interleaved; the best time of each step counts.
//
// With --marked (last argument), runs prepare, apply and undo once between marker calls that an
// strace of the run shows, for counting the system calls each step makes per file.
//
// With --memory (last argument), runs the flow through the commands once in this process, for
// its peak memory, beside exiftool renaming a copy of the same folder.
//
// Usage: rename_flow_bench --dir <folder> [--files N] [--marked | --memory]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app/rename/renamed_stamp.hpp"
#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/language.hpp"
#include "app/shell/state.hpp"
#include "bench/bench_support.hpp"
#include "bench/camera_folder.hpp"
#include "bench/passing_host.hpp"
#include "bench/peak_memory.hpp"
#include "bench/run_program.hpp"
#include "platform/host/headless.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/dates.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/undo.hpp"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::Clock;
using qvx::bench::ContentDates;
using qvx::bench::seconds_since;
using qvx::host::Json;

constexpr int kRounds = 2;

struct Steps {
    double open = 0, scan = 0, prepare = 0, apply = 0, undo = 0;
    double total() const { return open + scan + prepare + apply + undo; }
};

void keep_best(Steps& best, const Steps& s) {
    best.open = std::min(best.open, s.open);
    best.scan = std::min(best.scan, s.scan);
    best.prepare = std::min(best.prepare, s.prepare);
    best.apply = std::min(best.apply, s.apply);
    best.undo = std::min(best.undo, s.undo);
}

struct Engine {
    stdfs::path folder;

    Steps run(std::size_t& renamed) const {
        Steps s;
        auto t0 = Clock::now();
        ContentDates dates;
        qvx::ScanOptions options;
        options.kinds = qvx::kind_bits::all;
        options.skip_stamped = true;
        qvx::ScanResult scan =
            qvx::scan_folder(folder, options, dates, qvx::renamed_stamp_service());
        s.scan = seconds_since(t0);

        t0 = Clock::now();
        qvx::PlanOptions plan_options;
        plan_options.organization = qvx::OrganizationMode::by_year_month;
        qvx::RenamePlan plan = qvx::build_rename_plan(scan, {}, plan_options);
        (void)qvx::find_collisions(folder, plan.renames);
        s.prepare = seconds_since(t0);

        t0 = Clock::now();
        qvx::ScanResult input;
        input.renames = std::move(plan.renames);
        input.junk = std::move(plan.junk);
        input.missing = scan.missing;
        qvx::ApplyOptions apply_options;
        const qvx::ApplyReport report =
            qvx::apply_plan(folder, input, apply_options,
                            qvx::ApplyServices{qvx::renamed_stamp_service(), nullptr, {}});
        s.apply = seconds_since(t0);
        renamed = report.renamed;

        t0 = Clock::now();
        (void)qvx::undo_last_run(folder, report, false, qvx::renamed_stamp_service());
        s.undo = seconds_since(t0);
        std::error_code ec;
        stdfs::remove(report.log_path, ec);
        return s;
    }
};

class Commands {
  public:
    Commands(const stdfs::path& dir, stdfs::path folder) : folder_(std::move(folder)) {
        qvx::shell::StateSources sources;
        sources.env = qvx::env::table_env({});
        state_ = qvx::shell::load_app_state(dir / "config", dir / "logs", std::move(sources));
        state_->settings.with([](qvx::shell::Settings& s) {
            s.folder_organization = qvx::OrganizationMode::by_year_month;
        });
        app_ = std::make_unique<qvx::shell::App>(host_, state_, pool_, qvx::env::table_env({}));
        host_.set_callbacks({.on_command = qvx::shell::command_handler(*app_)});
    }

    // Prepare, apply and undo once, each preceded by a marker call that strace shows
    // (access("/qvx-bench-mark/<step>")), for counting the system calls of each step.
    bool run_marked(std::size_t& renamed) {
        const auto mark = [](const char* step) {
            (void)::access(fmt::format("/qvx-bench-mark/{}", step).c_str(), F_OK);
        };
        if (!host_.invoke("qvx_folder_open", {{"folder", folder_.string()}}).ok ||
            !host_
                 .invoke("qvx_folder_scan",
                         {{"kinds", {"photo", "video", "audio", "document", "other"}}})
                 .ok ||
            !wait_done("qvx://scan-done", ++scans_))
            return false;
        // A user looks at the review for a moment: the folder was generated just now, and a
        // folder changed within a clock tick of prepare makes apply look for clashes again.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        mark("prepare");
        if (!host_.invoke("qvx_rename_prepare", {{"convertHeic", false}}).ok)
            return false;
        mark("apply");
        if (!host_.invoke("qvx_rename_apply", {{"mode", "rename"}}).ok ||
            !wait_done("qvx://apply-done", ++applies_))
            return false;
        mark("undo");
        renamed =
            host_.events("qvx://apply-done").back().value["summary"]["renamed"].get<std::size_t>();
        if (!host_.invoke("qvx_rename_undo").ok)
            return false;
        mark("end");
        return true;
    }

    bool run(Steps& s, std::size_t& renamed) {
        auto t0 = Clock::now();
        if (!host_.invoke("qvx_folder_open", {{"folder", folder_.string()}}).ok)
            return false;
        s.open = seconds_since(t0);

        t0 = Clock::now();
        if (!host_
                 .invoke("qvx_folder_scan",
                         {{"kinds", {"photo", "video", "audio", "document", "other"}}})
                 .ok ||
            !wait_done("qvx://scan-done", ++scans_))
            return false;
        s.scan = seconds_since(t0);

        t0 = Clock::now();
        if (!host_.invoke("qvx_rename_prepare", {{"convertHeic", false}}).ok)
            return false;
        s.prepare = seconds_since(t0);

        t0 = Clock::now();
        if (!host_.invoke("qvx_rename_apply", {{"mode", "rename"}}).ok ||
            !wait_done("qvx://apply-done", ++applies_))
            return false;
        s.apply = seconds_since(t0);
        renamed =
            host_.events("qvx://apply-done").back().value["summary"]["renamed"].get<std::size_t>();

        t0 = Clock::now();
        if (!host_.invoke("qvx_rename_undo").ok)
            return false;
        s.undo = seconds_since(t0);
        return host_.invoke("qvx_rename_cleanup").ok;
    }

  private:
    bool wait_done(std::string_view event, std::size_t count) {
        if (!host_.wait_for_event(event, count, std::chrono::seconds(900)))
            return false;
        for (;;) {
            {
                std::lock_guard lock(state_->jobs.mutex);
                if (!state_->jobs.current)
                    return true;
            }
            std::this_thread::yield();
        }
    }

    stdfs::path folder_;
    qvx::host::HeadlessHost host_;
    std::shared_ptr<qvx::shell::AppState> state_;
    std::unique_ptr<qvx::shell::App> app_;
    qvx::shell::TaskPool pool_{2};
    std::size_t scans_ = 0;
    std::size_t applies_ = 0;
};

// The flow of `Commands::run` once, in a process of its own, through a host that passes every
// event and answer on and keeps none (as the desktop host does), for its peak memory. Beside it,
// exiftool renaming a copy of the same folder into year/month folders, its own peak measured.
int run_memory(const stdfs::path& dir, const stdfs::path& folder, std::size_t files) {
    // The peer runs first, while this process is small: a spawned program shares its parent's
    // memory until it starts, and the kernel's peak for it counts that too, so the figure is
    // never below this process's size at that moment (printed beside it).
    // The peer renames a copy: it moves the files for good. It runs inside the copy, where the
    // year/month folders it names (relative to where it runs) are made.
    const stdfs::path peer = dir / "peer-photos";
    stdfs::remove_all(peer);
    long peer_kb = 0;
    const bool copied = qvx::bench::run_program({"cp", "-a", folder.string(), peer.string()}) == 0;
    const double spawned_from_mb = qvx::bench::resident_memory().now_mb;
    const int peer_status =
        copied ? qvx::bench::run_program(
                     {"exiftool", "-q", "-q", "-r", "-ext", "*", "-FileName<DateTimeOriginal",
                      "-FileName<CreateDate", "-d", "%Y/%m/%Y%m%d_%H%M%S%%-c.%%e", "."},
                     peer, true, &peer_kb)
               : -1;
    stdfs::remove_all(peer);

    qvx::bench::PassingHost host;
    qvx::shell::StateSources sources;
    sources.env = qvx::env::table_env({});
    auto state = qvx::shell::load_app_state(dir / "config", dir / "logs", std::move(sources));
    state->settings.with([](qvx::shell::Settings& s) {
        s.folder_organization = qvx::OrganizationMode::by_year_month;
    });
    qvx::shell::TaskPool pool{2};
    qvx::shell::App app(host, state, pool, qvx::env::table_env({}));
    host.set_callbacks({.on_command = qvx::shell::command_handler(app)});
    const auto idle = qvx::bench::resident_memory();
    const auto job_ended = [&] {
        for (;;) {
            {
                std::lock_guard lock(state->jobs.mutex);
                if (!state->jobs.current)
                    return;
            }
            std::this_thread::yield();
        }
    };
    const auto start = Clock::now();
    if (!host.invoke("qvx_folder_open", {{"folder", folder.string()}}).ok ||
        !host.invoke("qvx_folder_scan",
                     {{"kinds", {"photo", "video", "audio", "document", "other"}}})
             .ok ||
        !host.wait_for_event("qvx://scan-done", 1))
        return 1;
    job_ended();
    if (!host.invoke("qvx_rename_prepare", {{"convertHeic", false}}).ok ||
        !host.invoke("qvx_rename_apply", {{"mode", "rename"}}).ok ||
        !host.wait_for_event("qvx://apply-done", 1))
        return 1;
    job_ended();
    std::size_t renamed = 0;
    {
        auto session = state->rename.lock();
        if (*session && (*session)->summary)
            renamed = (*session)->summary->renamed;
    }
    if (!host.invoke("qvx_rename_undo").ok || !host.invoke("qvx_rename_cleanup").ok)
        return 1;
    const double seconds = seconds_since(start);
    const auto ours = qvx::bench::resident_memory();

    fmt::print(
        "folder rename of {} files through the commands ({} renamed, {:.1f} s): peak memory "
        "{:.1f} MB (goal < 100 MB; {:.1f} MB before the folder was opened)",
        files, renamed, seconds, ours.peak_mb, idle.now_mb);
    if (peer_status < 0)
        fmt::print("; exiftool did not run\n");
    else
        fmt::print("; exiftool renaming the same folder: peak {:.1f} MB (started from {:.1f} MB)\n",
                   static_cast<double>(peer_kb) / 1024.0, spawned_from_mb);
    std::fflush(stdout);
    std::_Exit(0);
}

void print_steps(const char* label, const Steps& s) {
    fmt::print(
        "{:<34} open {:.3f}  scan {:.3f}  prepare {:.3f}  apply {:.3f}  undo {:.3f}  "
        "total {:.3f} s\n",
        label, s.open, s.scan, s.prepare, s.apply, s.undo, s.total());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? std::string_view(argv[argc - 1]) : "";
    const bool marked = mode == "--marked";
    const bool memory = mode == "--memory";
    const auto args = qvx::bench::parse_dir_and_files(marked || memory ? argc - 1 : argc, argv,
                                                      "rename_flow_bench");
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

    if (memory)
        return run_memory(dir, folder, files);

    if (marked) {
        // One marked pass for the call count (bench/rename_flow.sh runs it under strace).
        Commands commands(dir, folder);
        std::size_t renamed = 0;
        if (!commands.run_marked(renamed)) {
            std::fprintf(stderr, "the command flow failed\n");
            return 1;
        }
        fmt::print("renamed {}\n", renamed);
        return 0;
    }

    const Engine engine{folder};
    Commands commands(dir, folder);
    constexpr double kFar = 1e9;
    Steps best_engine{kFar, kFar, kFar, kFar, kFar};
    Steps best_commands{kFar, kFar, kFar, kFar, kFar};
    best_engine.open = 0;
    std::size_t engine_renamed = 0, command_renamed = 0;
    for (int round = 0; round < kRounds; ++round) {
        keep_best(best_engine, engine.run(engine_renamed));
        Steps s;
        if (!commands.run(s, command_renamed)) {
            std::fprintf(stderr, "the command flow failed\n");
            return 1;
        }
        keep_best(best_commands, s);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    fmt::print(
        "folder rename of {} files into year/month folders: {} renamed by the commands, "
        "{} by the engine\n",
        files, command_renamed, engine_renamed);
    print_steps("naming engine floor:", best_engine);
    print_steps("through the commands:", best_commands);
    fmt::print(
        "ratio (commands / engine), whole flow: {:.2f}; scan {:.2f}, prepare {:.2f}, "
        "apply {:.2f}, undo {:.2f}\n",
        best_commands.total() / best_engine.total(), best_commands.scan / best_engine.scan,
        best_commands.prepare / best_engine.prepare, best_commands.apply / best_engine.apply,
        best_commands.undo / best_engine.undo);
    fmt::print("peak memory: {:.1f} MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
