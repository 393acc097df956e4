// Phones through libgphoto2: listing and downloading 5,000 files of a folder presented as a
// camera by libgphoto2's directory driver, through the portable-device provider over the
// libgphoto2 backend, against the gphoto2 command line on the same folder in the same run. Each
// side runs in a process of its own, from start-up: the listing is the catalogue read's
// (`--list-files` beside it); the download is the catalogue read and then the download job's
// copy loop as the product runs it (every file read into a temporary beside its target,
// checked, made durable and moved to its name), beside `--get-all-files` followed by `sync`, so
// that both sides end with the files on the disk. Wall time, CPU time (every thread) and peak
// memory of each process; rounds alternate the two sides.
//
//   gphoto_directory_bench --dir <scratch folder> [--files N] [--rounds R]
//   gphoto_directory_bench --list <camera> <files>                      (one side: a listing)
//   gphoto_directory_bench --download <camera> <files> <out> <report>   (one side: a download)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/download/download_loop.hpp"
#include "bench/bench_support.hpp"
#include "bench/directory_camera.hpp"
#include "bench/passing_host.hpp"
#include "bench/rounds.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"

namespace qvx::bench {
namespace {

constexpr std::size_t kFilesPerFolder = 100;
constexpr std::size_t kFileBytes = 24 * 1024;

void make_camera_folder(const std::filesystem::path& root, std::size_t files) {
    std::filesystem::remove_all(root);
    std::string data(kFileBytes, '\0');
    data[0] = '\xff';
    data[1] = '\xd8';
    for (std::size_t i = 0; i < files; ++i) {
        const std::size_t folder = i / kFilesPerFolder;
        const auto dir = root / "DCIM" / ("1" + std::to_string(folder) + "CAMERA");
        std::filesystem::create_directories(dir);
        data[2] = static_cast<char>(i);
        std::ofstream(dir / ("IMG_" + std::to_string(i) + ".jpg"), std::ios::binary) << data;
    }
}

// One side of a round, in this process: start-up of the backend, the catalogue read and, with
// `out`, the download job's copy loop into it. The loop's own wall and CPU seconds go to
// `report` as one line. Exit status 0 when every file was listed and downloaded.
int run_ours(const std::filesystem::path& camera, std::size_t files,
             const std::filesystem::path* out, const std::filesystem::path& report) {
    auto provider = directory_camera_provider(camera);
    if (!provider)
        return 1;
    auto list = provider->list_devices();
    if (!list || list->empty())
        return 1;
    auto session = provider->open_device(list->front().id);
    if (!session)
        return 1;
    std::vector<download::DownloadTask> tasks;
    auto listed = (*session)->list_items(device::make_cancel_flag(), [&](device::ListEvent e) {
        if (auto* item = std::get_if<device::DeviceItem>(&e)) {
            download::DownloadTask task;
            task.item = std::move(*item);
            task.target_name = task.item.name;
            tasks.push_back(std::move(task));
        }
        return false;
    });
    if (!listed || tasks.size() != files) {
        std::fprintf(stderr, "listed %zu of %zu files\n", tasks.size(), files);
        return 1;
    }
    if (!out)
        std::_Exit(0);
    PassingHost host;
    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    download::ProgressEmitter progress(host, 1, &Clock::now);
    download::LoopInput input{**session, tasks, out->string(), device::make_cancel_flag(),
                              false,     {}};
    const auto result = download::run_download_loop(input, progress);
    const double loop_wall = seconds_since(start);
    const double loop_cpu = process_cpu_seconds() - cpu_before;
    for (const auto& outcome : result.outcomes)
        if (outcome.kind != download::OutcomeKind::downloaded) {
            std::fprintf(stderr, "download: %s not downloaded\n", outcome.id.c_str());
            return 1;
        }
    std::ofstream(report) << loop_wall << ' ' << loop_cpu << '\n';
    // The device threads end with the process.
    std::_Exit(0);
}

struct Side {
    Samples wall, cpu, peak;
    void add(const ProgramRun& r) {
        wall.add(r.wall);
        cpu.add(r.cpu);
        peak.add(r.peak_mb);
    }
};

void print_pair(const char* what, const Side& ours, const char* peer_name, const Side& peer) {
    std::printf(
        "  %-9s ours wall %.3f s (min %.3f), CPU %.3f s (min %.3f), peak %.1f MB\n"
        "            gphoto2 %s: wall %.3f s (min %.3f), CPU %.3f s (min %.3f), peak %.1f MB\n"
        "            wall ratio min %.2f median %.2f; CPU ratio min %.2f median %.2f\n",
        what, ours.wall.median(), ours.wall.min(), ours.cpu.median(), ours.cpu.min(),
        ours.peak.median(), peer_name, peer.wall.median(), peer.wall.min(), peer.cpu.median(),
        peer.cpu.min(), peer.peak.median(), ours.wall.min() / peer.wall.min(),
        ours.wall.median() / peer.wall.median(), ours.cpu.min() / peer.cpu.min(),
        ours.cpu.median() / peer.cpu.median());
}

void fresh_folder(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

int run(DirAndFiles opts, int rounds) {
    // The command line runs in its own output folder: every path it is given is absolute.
    opts.dir = std::filesystem::absolute(opts.dir);
    const auto camera = opts.dir / "camera";
    make_camera_folder(camera, opts.files);
    const auto ours_out = opts.dir / "ours";
    const auto peer_out = opts.dir / "peer";
    const auto report = opts.dir / "ours-loop.txt";
    fresh_folder(ours_out);
    fresh_folder(peer_out);
    const std::string self = self_program();
    const std::vector<std::string> base = {"gphoto2", "--camera", "Directory Browse", "--port",
                                           "disk:" + camera.string()};
    auto with = [&](std::vector<std::string> extra) {
        auto args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<std::string> ours_list = {self, "--list", camera.string(),
                                                std::to_string(opts.files)};
    const std::vector<std::string> ours_get = {self,
                                               "--download",
                                               camera.string(),
                                               std::to_string(opts.files),
                                               ours_out.string(),
                                               report.string()};
    // One untimed listing of each first: whoever runs first would otherwise also pay for
    // reading libgphoto2's drivers from disk.
    if (!run_measured(with({"--list-files"}), peer_out).ok) {
        std::fprintf(stderr, "gphoto2 did not run (is the gphoto2 package installed?)\n");
        return 1;
    }
    if (!run_measured(ours_list).ok) {
        std::fprintf(stderr, "our listing failed\n");
        return 1;
    }
    Side list_ours, list_peer, get_ours, get_peer;
    Samples loop_wall, loop_cpu;
    for (int round = 0; round < rounds; ++round) {
        const ProgramRun lo = run_measured(ours_list);
        const ProgramRun lp = run_measured(with({"--list-files"}), peer_out);
        fresh_folder(ours_out);
        ::sync();
        const ProgramRun go = run_measured(ours_get, {}, false);
        fresh_folder(peer_out);
        ::sync();
        ProgramRun gp = run_measured(with({"--get-all-files", "--force-overwrite"}), peer_out);
        const ProgramRun synced = run_measured({"sync"});
        gp.wall += synced.wall;
        gp.cpu += synced.cpu;
        if (!lo.ok || !lp.ok || !go.ok || !gp.ok || !synced.ok) {
            std::fprintf(stderr, "a run failed in round %d\n", round + 1);
            return 1;
        }
        double wall = 0, cpu = 0;
        std::ifstream(report) >> wall >> cpu;
        loop_wall.add(wall);
        loop_cpu.add(cpu);
        list_ours.add(lo);
        list_peer.add(lp);
        get_ours.add(go);
        get_peer.add(gp);
    }
    std::printf(
        "%zu files of %zu KiB through libgphoto2's directory driver, each side in its own process "
        "(start-up and catalogue read included), %d rounds alternating; medians (minimums)\n",
        opts.files, kFileBytes / 1024, rounds);
    print_pair("list", list_ours, "--list-files", list_peer);
    print_pair("download", get_ours, "--get-all-files + sync", get_peer);
    std::printf(
        "            of which our download job's loop: wall %.3f s (min %.3f), CPU %.3f s "
        "(min %.3f)\n",
        loop_wall.median(), loop_wall.min(), loop_cpu.median(), loop_cpu.min());
    std::printf(
        "  (ratio = ours / gphoto2; below 1 is faster; goal: download wall <= 1.20, "
        "CPU <= 1.50)\n");
    std::filesystem::remove_all(opts.dir);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--list" && argc == 4)
        return qvx::bench::run_ours(argv[2], std::strtoull(argv[3], nullptr, 10), nullptr, {});
    if (mode == "--download" && argc == 6) {
        const std::filesystem::path out = argv[4];
        return qvx::bench::run_ours(argv[2], std::strtoull(argv[3], nullptr, 10), &out, argv[5]);
    }
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    auto opts = qvx::bench::parse_dir_and_files(argc, argv, "gphoto_directory_bench");
    if (!opts)
        return 2;
    return qvx::bench::run(*opts, rounds);
}
