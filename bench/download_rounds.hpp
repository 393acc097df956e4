// A phone download as users meet it, beside the gphoto2 command line: the application's own
// download job in the application's own host process (`quonderavelix-http`: the device found,
// its catalogue read, every file chosen and downloaded, as the page does it), against
// `gphoto2 --get-all-files` on the same camera; each side followed by `sync -f` of its
// destination, so that both end with the files on the disk. Ours is measured from the download's
// start to `qvx://download-done` (CPU time and minor page faults of the host process, every
// thread); the peer over its whole run. Rounds alternate which side goes first; each ratio is
// taken within its round, and the median of the rounds' ratios is reported beside its goal.
// Single-threaded use in one benchmark process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/host_session.hpp"
#include "bench/rounds.hpp"

namespace qvx::bench {

// One side's cost in one round.
struct DownloadCost {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    long faults = 0;
    double peak_mb = 0;
    // Of `wall`, the final `sync -f`: next to nothing when the kernel had already written the
    // data back by itself while the side ran, which depends on the machine's dirty-page limits
    // at the time, so the figure is printed for each round.
    double sync_wall = 0;
};

// How a camera reaches each side: the host's extra environment, and gphoto2's arguments that
// pick the camera (with any environment the command line needs, e.g. a port driver folder).
struct DownloadCamera {
    std::vector<std::string> host_env;
    std::vector<std::string> peer_args;
    std::vector<std::string> peer_env;
    std::size_t files = 0;
};

// Runs `args` from `cwd` with `env` added to this process's environment (output discarded):
// wall and CPU seconds, minor page faults and peak memory.
inline DownloadCost run_counted(const std::vector<std::string>& args,
                                const std::filesystem::path& cwd,
                                const std::vector<std::string>& env = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
        envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    DownloadCost cost;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return cost;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cost.wall = seconds_since(start);
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.faults = usage.ru_minflt;
    cost.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return cost;
}

inline void fresh_folder(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

// `a` followed by `b`: times, CPU and faults added, the larger peak.
inline DownloadCost then(DownloadCost a, const DownloadCost& b) {
    a.ok = a.ok && b.ok;
    a.wall += b.wall;
    a.cpu += b.cpu;
    a.faults += b.faults;
    return a;
}

// Starts the download of `ids` into `out` as the page asks for it, HEIC photos kept as HEIC.
inline bool start_download(HostSession& app, const std::vector<std::string>& ids,
                           const std::filesystem::path& out, bool delete_after) {
    return app
        .invoke("qvx_download_start", {{"ids", ids},
                                       {"destination", out.string()},
                                       {"deleteAfter", delete_after},
                                       {"convertHeic", false},
                                       {"deleteHeicOriginal", false}})
        .has_value();
}

// The application downloads every file of the camera into `out`, then `sync -f` of it.
inline DownloadCost download_ours(const std::string& host, const DownloadCamera& camera,
                                  const std::filesystem::path& out,
                                  const std::filesystem::path& home) {
    DownloadCost cost;
    fresh_folder(home);
    auto app = HostSession::start(host, camera.host_env, home);
    if (!app)
        return cost;
    if (!app->invoke("qvx_device_search", {{"choose", false}}) ||
        !app->wait_event("qvx://catalog-done"))
        return cost;
    std::vector<std::string> ids;
    for (std::size_t offset = 0;; offset += 5000) {
        auto page = app->invoke("qvx_catalog_items", {{"offset", offset}, {"limit", 5000}});
        if (!page)
            return cost;
        for (const auto& item : (*page)["items"])
            ids.push_back(item["id"].get<std::string>());
        if ((*page)["items"].size() < 5000)
            break;
    }
    if (ids.size() != camera.files) {
        std::fprintf(stderr, "the application listed %zu files of %zu\n", ids.size(), camera.files);
        return cost;
    }
    const auto before = process_counters(app->pid());
    const auto start = Clock::now();
    if (!start_download(*app, ids, out, false))
        return cost;
    auto done = app->wait_event("qvx://download-done", std::chrono::seconds(3600));
    cost.wall = seconds_since(start);
    const auto after = process_counters(app->pid());
    if (!done || !before || !after)
        return cost;
    cost.cpu = after->cpu - before->cpu;
    cost.faults = after->minor_faults - before->minor_faults;
    cost.peak_mb = after->peak_mb;
    std::size_t landed = 0;
    for (const auto& e : std::filesystem::directory_iterator(out))
        landed += e.is_regular_file() ? 1 : 0;
    if (landed != camera.files) {
        std::fprintf(stderr, "the application downloaded %zu files of %zu\n", landed, camera.files);
        return cost;
    }
    cost.ok = true;
    const DownloadCost sync = run_counted({"sync", "-f", out.string()}, {});
    cost.sync_wall = sync.wall;
    return then(cost, sync);
}

inline DownloadCost download_peer(const DownloadCamera& camera, const std::filesystem::path& out) {
    std::vector<std::string> args = {"gphoto2"};
    args.insert(args.end(), camera.peer_args.begin(), camera.peer_args.end());
    args.insert(args.end(), {"--get-all-files", "--force-overwrite"});
    const DownloadCost copy = run_counted(args, out, camera.peer_env);
    const DownloadCost sync = run_counted({"sync", "-f", out.string()}, {});
    DownloadCost cost = then(copy, sync);
    cost.sync_wall = sync.wall;
    return cost;
}

struct DownloadRounds {
    std::vector<DownloadCost> ours, peer;
    Samples wall_ratio, cpu_ratio, fault_ratio;
};

// `rounds` rounds in `dir`, alternating which side goes first. False when a run failed.
inline bool compare_downloads(const std::string& host, const DownloadCamera& camera,
                              const std::filesystem::path& dir, int rounds, DownloadRounds& out) {
    const auto ours_out = dir / "ours";
    const auto peer_out = dir / "peer";
    for (int round = 0; round < rounds; ++round) {
        DownloadCost ours, peer;
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (round % 2 == 0);
            const auto& folder = ours_now ? ours_out : peer_out;
            fresh_folder(folder);
            run_counted({"sync", "-f", dir.string()}, {});  // the removal is not paid by the next
            if (ours_now)
                ours = download_ours(host, camera, folder, dir / "home");
            else
                peer = download_peer(camera, folder);
        }
        if (!ours.ok || !peer.ok) {
            std::fprintf(stderr, "round %d: %s failed\n", round + 1, ours.ok ? "gphoto2" : "ours");
            return false;
        }
        std::printf("    round %d: ours %.3f s (sync -f %.3f s), gphoto2 %.3f s (sync -f %.3f s)\n",
                    round + 1, ours.wall, ours.sync_wall, peer.wall, peer.sync_wall);
        out.ours.push_back(ours);
        out.peer.push_back(peer);
        out.wall_ratio.add(ours.wall / peer.wall);
        out.cpu_ratio.add(peer.cpu > 0 ? ours.cpu / peer.cpu : 0);
        out.fault_ratio.add(peer.faults > 0 ? static_cast<double>(ours.faults) /
                                                  static_cast<double>(peer.faults)
                                            : 0);
    }
    std::filesystem::remove_all(ours_out);
    std::filesystem::remove_all(peer_out);
    std::filesystem::remove_all(dir / "home");
    return true;
}

inline double median_of(const std::vector<DownloadCost>& runs, double DownloadCost::*field) {
    Samples s;
    for (const auto& r : runs)
        s.add(r.*field);
    return s.median();
}

// Prints the medians of both sides and the medians of the per-round ratios beside the goals.
inline void print_download_rounds(const char* what, const DownloadRounds& r, std::size_t files,
                                  double wall_goal, double cpu_goal) {
    Samples of, pf;
    for (const auto& c : r.ours)
        of.add(static_cast<double>(c.faults));
    for (const auto& c : r.peer)
        pf.add(static_cast<double>(c.faults));
    std::printf(
        "  %s (%zu rounds, order alternating; medians)\n"
        "    ours (host, start to download-done, + sync -f): wall %.3f s, CPU %.3f s, "
        "%.0f page faults (%.1f a file), host peak %.1f MB\n"
        "    gphoto2 --get-all-files + sync -f:               wall %.3f s, CPU %.3f s, "
        "%.0f page faults (%.1f a file), peak %.1f MB\n"
        "    per-round ratios: wall %.2f (goal <= %.2f), CPU %.2f (goal <= %.2f), page faults "
        "%.2f (goal <= 2.00)\n",
        what, r.ours.size(), median_of(r.ours, &DownloadCost::wall),
        median_of(r.ours, &DownloadCost::cpu), of.median(),
        of.median() / static_cast<double>(std::max<std::size_t>(files, 1)),
        median_of(r.ours, &DownloadCost::peak_mb), median_of(r.peer, &DownloadCost::wall),
        median_of(r.peer, &DownloadCost::cpu), pf.median(),
        pf.median() / static_cast<double>(std::max<std::size_t>(files, 1)),
        median_of(r.peer, &DownloadCost::peak_mb), r.wall_ratio.median(), wall_goal,
        r.cpu_ratio.median(), cpu_goal, r.fault_ratio.median());
}

}  // namespace qvx::bench
