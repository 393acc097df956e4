// Drive copy and download against `cp -a` followed by `sync` on the same files, in the same
// run, on two sets made at start: many small files (20,000 of 4-60 KB by default, where the
// cost per file shows) and a few large videos with multi-megabyte photos in camera folders
// (where the cost per byte shows). Each job runs as the product runs it (the drive copy job;
// for the large set also the download loop over the mock phone with its default chunks),
// durable as it is, and its time is put beside the peer's as a time ratio (our time / peer
// time: 1.0 is as fast as the peer; the goal is 1.2 or less). Warm: the source is in the page
// cache. Cold: caches dropped before each run, where the system permits it.
//
// Usage: copy_speed_bench --dir <scratch folder> [--mb <large set's megabytes, default 768>]
//        [--small <files in the small set, default 20000>] [--rounds <runs of each, default 3>]
//        [--cache warm|cold|both, default both] [--large 0 to leave the large set out]
//        [--videos N: also N large videos of 100-300 MB, copied cold by the drive copy job
//         and by cp, each in a process of its own, with CPU time and peak memory]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/download/download_loop.hpp"
#include "app/external/copy_job.hpp"
#include "app/shell/state.hpp"
#include "bench/rounds.hpp"
#include "platform/host/headless.hpp"
#include "qvx-device/mock/mock_provider.hpp"

namespace qvx::bench {
namespace {

namespace stdfs = std::filesystem;
constexpr int kVideos = 3;

struct SourceFile {
    std::string id;  // relative path
    std::uint64_t size = 0;
};

// Writes `bytes` of incompressible data.
void write_data(const stdfs::path& path, std::uint64_t bytes, std::mt19937_64& rng) {
    stdfs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    while (bytes > 0) {
        for (auto& word : block)
            word = rng();
        const std::uint64_t n = std::min<std::uint64_t>(bytes, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

// About `total_mb`: three eighths in three videos, the rest in photos of 2-6 MB.
std::vector<SourceFile> make_set(const stdfs::path& root, std::uint64_t total_mb) {
    std::mt19937_64 rng(42);
    std::vector<SourceFile> files;
    const std::uint64_t mb = 1'000'000;
    const std::uint64_t video = total_mb * mb / 8;
    for (int i = 0; i < kVideos; ++i)
        files.push_back({"DCIM/Camera/VID_2024070" + std::to_string(i) + ".mp4", video});
    std::uint64_t left = total_mb * mb - kVideos * video;
    for (int i = 0; left > 0; ++i) {
        const std::uint64_t size = std::min<std::uint64_t>(left, (2 + rng() % 5) * mb);
        const std::string folder = i % 3 == 0 ? "DCIM/100CANON/" : "DCIM/Camera/";
        files.push_back({folder + "IMG_" + std::to_string(1000 + i) + ".jpg", size});
        left -= size;
    }
    for (const SourceFile& f : files)
        if (!stdfs::exists(root / f.id) || stdfs::file_size(root / f.id) != f.size)
            write_data(root / f.id, f.size, rng);
    return files;
}

// `count` files of 4-60 KB, 500 to a folder.
std::vector<SourceFile> make_small_set(const stdfs::path& root, std::size_t count,
                                       std::uint64_t& total_bytes) {
    std::mt19937_64 rng(7);
    std::vector<SourceFile> files;
    total_bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t size = 4096 + rng() % (56 * 1024);
        files.push_back({"DCIM/" + std::to_string(100 + i / 500) + "PHONE/IMG_" +
                             std::to_string(10000 + i) + ".jpg",
                         size});
        total_bytes += size;
    }
    for (const SourceFile& f : files)
        if (!stdfs::exists(root / f.id) || stdfs::file_size(root / f.id) != f.size)
            write_data(root / f.id, f.size, rng);
    return files;
}

// `count` large videos of 100-300 MB, as a phone's camera folder holds them.
std::vector<SourceFile> make_video_set(const stdfs::path& root, std::size_t count) {
    std::mt19937_64 rng(11);
    std::vector<SourceFile> files;
    for (std::size_t i = 0; i < count; ++i)
        files.push_back({"DCIM/Camera/VID_" + std::to_string(20240800 + i) + ".mp4",
                         (100 + rng() % 201) * 1'000'000});
    for (const SourceFile& f : files)
        if (!stdfs::exists(root / f.id) || stdfs::file_size(root / f.id) != f.size)
            write_data(root / f.id, f.size, rng);
    return files;
}

// Every regular file below `root`, as relative ids, in name order.
std::vector<SourceFile> files_below(const stdfs::path& root) {
    std::vector<SourceFile> files;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files.push_back({stdfs::relative(e.path(), root).string(), e.file_size()});
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.id < b.id; });
    return files;
}

// Everything written before a run reaches the disk first; cold runs also start from an empty
// page cache. False when dropping caches is not permitted.
bool settle(bool cold) {
    ::sync();
    if (!cold)
        return true;
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3" << std::flush;
    return static_cast<bool>(drop);
}

void warm_up(const stdfs::path& root, const std::vector<SourceFile>& files) {
    std::vector<char> buffer(1 << 20);
    for (const SourceFile& f : files) {
        const int fd = ::open((root / f.id).c_str(), O_RDONLY | O_CLOEXEC);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
}

double peer_seconds(const stdfs::path& source, const stdfs::path& target) {
    const auto start = Clock::now();
    if (run_program({"cp", "-a", source.string(), target.string()}) != 0 ||
        run_program({"sync"}) != 0) {
        std::fprintf(stderr, "cp -a failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

struct World {
    stdfs::path scratch;
    host::HeadlessHost host;
    std::shared_ptr<device::MockProvider> mock;
    std::unique_ptr<shell::AppState> state;

    World(const stdfs::path& dir, const stdfs::path& phone) : scratch(dir) {
        device::MockConfig config;
        config.root = phone;
        mock = device::make_mock_provider(config);
        state = std::make_unique<shell::AppState>(dir / "config", dir / "logs", "mock", mock,
                                                  shell::Settings{}, HistoryStore{},
                                                  &std::chrono::system_clock::now);
    }
};

double drive_copy_seconds(World& w, const stdfs::path& source, const std::vector<SourceFile>& files,
                          const stdfs::path& target) {
    external::ExternalCopyJob job;
    job.source = source.string();
    job.destination = target.string();
    for (const SourceFile& f : files) {
        job.items.push_back(external::ExternalItem{f.id, f.size});
        job.targets[f.id] = f.id;  // as the source's folders
    }
    // The command that starts a copy makes its destination folder before the job runs.
    stdfs::create_directories(target);
    shell::JobGuard guard(w.state->jobs,
                          shell::claim_job(w.state->jobs, shell::kExternalCopyJob).value());
    const auto start = Clock::now();
    const auto result = external::run_external_copy(*w.state, w.host, guard, job);
    const double seconds = seconds_since(start);
    if (result.copied != files.size()) {
        std::fprintf(stderr, "drive copy: %llu of %zu copied\n",
                     static_cast<unsigned long long>(result.copied), files.size());
        std::exit(1);
    }
    return seconds;
}

double download_seconds(World& w, const std::vector<SourceFile>& files, const stdfs::path& target) {
    auto session = w.mock->open_device(w.mock->state()->info.id);
    if (!session) {
        std::fprintf(stderr, "mock phone did not open\n");
        std::exit(1);
    }
    std::vector<download::DownloadTask> tasks;
    for (const SourceFile& f : files) {
        download::DownloadTask task;
        task.item.id = f.id;
        task.item.name = stdfs::path(f.id).filename().string();
        task.item.size = f.size;
        task.target_name = task.item.name;
        tasks.push_back(std::move(task));
    }
    stdfs::create_directories(target);
    download::ProgressEmitter progress(w.host, 1, &Clock::now);
    download::LoopInput input{**session, tasks, target.string(), device::make_cancel_flag(),
                              false,     {}};
    const auto start = Clock::now();
    const auto result = download::run_download_loop(input, progress);
    const double seconds = seconds_since(start);
    for (const auto& outcome : result.outcomes)
        if (outcome.kind != download::OutcomeKind::downloaded) {
            std::fprintf(stderr, "download: %s not downloaded\n", outcome.id.c_str());
            std::exit(1);
        }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void report(const char* what, const char* cache, const std::vector<double>& ours,
            const std::vector<double>& peer, double mb) {
    std::printf(
        "%-18s %-5s  ours %7.2f s (%6.0f MB/s)   cp -a + sync %7.2f s (%6.0f MB/s)   "
        "time ratio min %.2fx median %.2fx (goal <= 1.20x)\n",
        what, cache, median(ours), mb / median(ours), median(peer), mb / median(peer),
        minimum(ours) / minimum(peer), median(ours) / median(peer));
    std::fflush(stdout);
}

struct Set {
    const char* name;
    stdfs::path source;
    std::vector<SourceFile> files;
    double mb = 0;
    bool download = false;  // also through the mock phone
};

// The large videos, cold: each side in a process of its own (ours: the drive copy job over the
// whole set, see `--drive-copy`), rounds alternating, with wall time, CPU time and peak memory.
int run_videos(const stdfs::path& dir, std::size_t count, int rounds) {
    const stdfs::path source = dir / "videos";
    const auto files = make_video_set(source, count);
    double mb = 0;
    for (const SourceFile& f : files)
        mb += static_cast<double>(f.size) / 1e6;
    std::printf("set large videos: %zu files, %.0f MB in %s\n", files.size(), mb, source.c_str());
    const stdfs::path peer_out = dir / "out-cp";
    const stdfs::path ours_out = dir / "out-ours";
    const std::string self = self_program();
    Samples ours_wall, ours_cpu, ours_peak, peer_wall, peer_cpu, peer_peak;
    for (int round = 0; round < rounds; ++round) {
        stdfs::remove_all(peer_out);
        if (!settle(true)) {
            std::printf("cold: dropping caches not permitted here; skipped\n");
            return 0;
        }
        ProgramRun peer = run_measured({"cp", "-a", source.string(), peer_out.string()}, {}, false);
        const ProgramRun synced = run_measured({"sync"});
        if (!peer.ok || !synced.ok) {
            std::fprintf(stderr, "cp -a failed\n");
            return 1;
        }
        peer_wall.add(peer.wall + synced.wall);
        peer_cpu.add(peer.cpu + synced.cpu);
        peer_peak.add(peer.peak_mb);
        stdfs::remove_all(ours_out);
        settle(true);
        const ProgramRun ours = run_measured(
            {self, "--drive-copy", source.string(), ours_out.string(), (dir / "state").string()},
            {}, false);
        if (!ours.ok) {
            std::fprintf(stderr, "drive copy failed\n");
            return 1;
        }
        ours_wall.add(ours.wall);
        ours_cpu.add(ours.cpu);
        ours_peak.add(ours.peak_mb);
    }
    std::printf(
        "drive copy, large videos, cold, %d rounds, medians (minimums):\n"
        "  ours          wall %7.2f s (min %7.2f, %4.0f MB/s), CPU %5.2f s (min %5.2f), peak "
        "%5.1f MB\n"
        "  cp -a + sync  wall %7.2f s (min %7.2f, %4.0f MB/s), CPU %5.2f s (min %5.2f), peak "
        "%5.1f MB\n"
        "  time ratio min %.2fx median %.2fx (goal <= 1.10x); CPU ratio median %.2fx\n",
        rounds, ours_wall.median(), ours_wall.min(), mb / ours_wall.median(), ours_cpu.median(),
        ours_cpu.min(), ours_peak.median(), peer_wall.median(), peer_wall.min(),
        mb / peer_wall.median(), peer_cpu.median(), peer_cpu.min(), peer_peak.median(),
        ours_wall.min() / peer_wall.min(), ours_wall.median() / peer_wall.median(),
        ours_cpu.median() / peer_cpu.median());
    std::fflush(stdout);
    stdfs::remove_all(peer_out);
    stdfs::remove_all(ours_out);
    return 0;
}

// One side of a round of the videos: the drive copy job of every file below `source` into
// `target`, as the product runs it.
int drive_copy_once(const stdfs::path& source, const stdfs::path& target,
                    const stdfs::path& state_dir) {
    World world(state_dir, source);
    const auto files = files_below(source);
    drive_copy_seconds(world, source, files, target);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    using namespace qvx::bench;
    if (argc == 5 && std::string(argv[1]) == "--drive-copy")
        return drive_copy_once(argv[2], argv[3], argv[4]);
    stdfs::path dir;
    std::size_t videos = 0;
    std::uint64_t total_mb = 768;
    std::size_t small = 20000;
    int rounds = 3;
    std::string caches = "both";
    bool large = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir")
            dir = argv[i + 1];
        else if (arg == "--mb")
            total_mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (arg == "--small")
            small = std::strtoull(argv[i + 1], nullptr, 10);
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--cache")
            caches = argv[i + 1];
        else if (arg == "--large")
            large = std::atoi(argv[i + 1]) != 0;
        else if (arg == "--videos")
            videos = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (dir.empty() || total_mb == 0) {
        std::fprintf(stderr,
                     "usage: %s --dir <folder> [--mb N] [--small N] [--rounds N] "
                     "[--cache warm|cold|both] [--large 0|1] [--videos N]\n",
                     argv[0]);
        return 2;
    }
    std::vector<Set> sets;
    if (small > 0) {
        std::uint64_t bytes = 0;
        auto files = make_small_set(dir / "small", small, bytes);
        sets.push_back({"small files", dir / "small", std::move(files),
                        static_cast<double>(bytes) / 1e6, false});
    }
    if (large)
        sets.push_back({"large files", dir / "source", make_set(dir / "source", total_mb),
                        static_cast<double>(total_mb), true});
    for (const Set& set : sets)
        std::printf("set %s: %zu files, %.0f MB in %s\n", set.name, set.files.size(), set.mb,
                    set.source.c_str());
    World world(dir / "state", dir / "source");

    for (const bool cold : {false, true}) {
        const char* cache = cold ? "cold" : "warm";
        if (caches != "both" && caches != cache)
            continue;
        const stdfs::path peer_out = dir / "out-cp";
        const stdfs::path ours_out = dir / "out-ours";
        for (const Set& set : sets) {
            const auto prepare = [&](const stdfs::path& target) {
                stdfs::remove_all(target);
                if (!cold)
                    warm_up(set.source, set.files);
                return settle(cold);
            };
            if (!prepare(peer_out)) {
                std::printf("%s: dropping caches not permitted here; skipped\n", cache);
                break;
            }
            // Rounds alternate the peer and ours, so that a disturbance of the machine falls
            // on both; minima and medians are compared.
            std::vector<double> peer_copy, ours_copy, peer_download, ours_download;
            for (int round = 0; round < rounds; ++round) {
                prepare(peer_out);
                peer_copy.push_back(peer_seconds(set.source, peer_out));
                prepare(ours_out);
                ours_copy.push_back(drive_copy_seconds(world, set.source, set.files, ours_out));
                if (!set.download)
                    continue;
                prepare(peer_out);
                peer_download.push_back(peer_seconds(set.source, peer_out));
                prepare(ours_out);
                ours_download.push_back(download_seconds(world, set.files, ours_out));
            }
            const std::string copy_what = std::string("drive copy, ") + set.name;
            report(copy_what.c_str(), cache, ours_copy, peer_copy, set.mb);
            if (set.download) {
                const std::string what = std::string("download, ") + set.name;
                report(what.c_str(), cache, ours_download, peer_download, set.mb);
            }
        }
    }
    stdfs::remove_all(dir / "out-cp");
    stdfs::remove_all(dir / "out-ours");
    if (videos > 0)
        return run_videos(dir, videos, rounds);
    return 0;
}
