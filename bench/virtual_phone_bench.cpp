// Phones over libgphoto2's own PTP driver: listing a camera folder of 20,000 photos and
// downloading 2,000 photos of an Android phone (the virtual phone of the tests, over a USB-type
// port), through the portable-device provider over the libgphoto2 backend, against the gphoto2
// command line on the same phone in the same run. Each side starts from nothing: the listing is
// start-up and the catalogue read (`--list-files` beside it); the download is start-up, the
// catalogue read and the download job's copy loop as the product runs it (every file into a
// temporary beside its target, checked, made durable and moved to its name), beside
// `--get-all-files` followed by `sync`, so that both sides end with the files on the disk.
// Every measure runs several rounds, alternating; the ratios are of the minimums and medians.
// Then photos of the size phones take are downloaded by the application itself, its HTTP host
// driven as its page drives it, beside `--get-all-files` (see bench/download_rounds.hpp).
//
//   virtual_phone_bench --dir <scratch folder> --host <quonderavelix-http> [--files N]
//                                                            (N small photos to download; 2,000)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/download/download_loop.hpp"
#include "bench/bench_support.hpp"
#include "bench/download_rounds.hpp"
#include "bench/passing_host.hpp"
#include "bench/phone_session.hpp"
#include "bench/run_program.hpp"
#include "platform/open_files.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::bench {
namespace {

constexpr std::size_t kListed = 20000;
constexpr std::size_t kFileBytes = 24 * 1024;
constexpr int kListRounds = 3;
constexpr int kDownloadRounds = 5;

// The command line, from `cwd`; seconds taken (with `sync` after it when asked), or -1.
double run_peer(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                bool then_sync) {
    ::sync();
    const auto start = Clock::now();
    if (run_program(args, cwd, /*quiet=*/true) != 0 || (then_sync && run_program({"sync"}) != 0))
        return -1;
    return seconds_since(start);
}

// Start-up of the backend and the catalogue read count, as the command line's do. With `out`,
// the download job's loop then takes every file there. Seconds taken, or -1.
double run_ours(std::size_t files, const std::filesystem::path* out) {
    ::sync();
    const auto start = Clock::now();
    auto phone = open_and_list_phone(files);
    if (!phone)
        return -1;
    auto& tasks = phone->tasks;
    if (out) {
        PassingHost host;
        download::ProgressEmitter progress(host, 1, &Clock::now);
        download::LoopInput input{*phone->session, tasks, out->string(), device::make_cancel_flag(),
                                  false,           {}};
        const auto result = download::run_download_loop(input, progress);
        for (const auto& outcome : result.outcomes)
            if (outcome.kind != download::OutcomeKind::downloaded) {
                std::fprintf(stderr, "download: %s not downloaded\n", outcome.id.c_str());
                return -1;
            }
    }
    return seconds_since(start);
}

struct Rounds {
    std::vector<double> ours, peer;
    bool failed() const {
        return std::ranges::any_of(ours, [](double t) { return t < 0; }) ||
               std::ranges::any_of(peer, [](double t) { return t < 0; });
    }
};

double min_of(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void ratio_line(const char* what, const Rounds& r, const char* peer_name) {
    std::printf("  %-9s ours %.3f s   gphoto2 %-24s %.3f s   ratio min %.2f median %.2f\n", what,
                median_of(r.ours), peer_name, median_of(r.peer), min_of(r.ours) / min_of(r.peer),
                median_of(r.ours) / median_of(r.peer));
}

void fresh_folder(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

int run(DirAndFiles opts, const std::string& host) {
    if (!vphone::iolibs()) {
        std::fprintf(stderr, "%s\n", vphone::kNotBuilt);
        return 1;
    }
    fs::raise_open_file_limit();  // as the application does at its start
    opts.dir = std::filesystem::absolute(opts.dir);
    std::filesystem::remove_all(opts.dir);
    const auto ours_out = opts.dir / "ours";
    const auto peer_out = opts.dir / "peer";
    fresh_folder(ours_out);
    fresh_folder(peer_out);
    const std::vector<std::string>& gphoto2 = kGphoto2VirtualPhone;
    auto with = [&](std::vector<std::string> extra) {
        auto args = gphoto2;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const auto phone = [&](std::size_t count) {
        return "kind=android\nmany=1|/DCIM/Camera|" + std::to_string(count) + "|" +
               std::to_string(kFileBytes) + "|";
    };

    // Listing: one folder of 20,000 photos.
    Rounds list;
    {
        vphone::VirtualPhone device(opts.dir, phone(kListed));
        // One untimed run first: whoever runs first would also pay for reading the drivers.
        if (run_peer(with({"--list-files"}), peer_out, false) < 0) {
            std::fprintf(stderr, "gphoto2 did not run (is the gphoto2 package installed?)\n");
            return 1;
        }
        for (int round = 0; round < kListRounds; ++round) {
            list.ours.push_back(run_ours(kListed, nullptr));
            list.peer.push_back(run_peer(with({"--list-files"}), peer_out, false));
        }
    }
    // Download: 2,000 photos, into an empty folder each time.
    Rounds get;
    {
        vphone::VirtualPhone device(opts.dir, phone(opts.files));
        for (int round = 0; round < kDownloadRounds; ++round) {
            fresh_folder(ours_out);
            get.ours.push_back(run_ours(opts.files, &ours_out));
            fresh_folder(peer_out);
            get.peer.push_back(run_peer(with({"--get-all-files"}), peer_out, true));
        }
    }
    if (list.failed() || get.failed()) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("Android phone over libgphoto2's PTP driver (virtual phone, no latency)\n");
    ratio_line("list", list, "--list-files");
    std::printf("            (%zu photos in one folder; start-up and catalogue read; %d rounds)\n",
                kListed, kListRounds);
    ratio_line("download", get, "--get-all-files + sync");
    std::printf(
        "            (%zu photos of %zu KiB; start-up, catalogue read and the download "
        "job; %d rounds)\n",
        opts.files, kFileBytes / 1024, kDownloadRounds);
    std::printf("  (ratio = ours / gphoto2; below 1 is faster; goal: at most 1.00)\n");

    // Photos of 2 MB and videos, through the application as it runs.
    {
        constexpr std::size_t kPhotos = 300;
        vphone::VirtualPhone device(opts.dir, "kind=android\nmany=1|/DCIM/Camera|" +
                                                  std::to_string(kPhotos) + "|2000000|\n" +
                                                  "file=1|/DCIM/Camera/VID_1.MP4|150000000||\n" +
                                                  "file=1|/DCIM/Camera/VID_2.MP4|150000000||");
        DownloadCamera cam;
        cam.host_env = {std::string("IOLIBS=") + vphone::iolibs(),
                        "QVX_VIRTUAL_PHONE=" + device.control().string()};
        cam.peer_args = {gphoto2.begin() + 1, gphoto2.end()};
        cam.files = kPhotos + 2;
        DownloadRounds r;
        if (!compare_downloads(host, cam, opts.dir / "download", 3, r))
            return 1;
        std::printf("Downloads by the application (%s) against gphoto2\n", host.c_str());
        print_download_rounds("300 photos of 2 MB and 2 videos of 150 MB", r, cam.files, 1.10,
                              1.50);
    }
    std::filesystem::remove_all(opts.dir);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    std::string host;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--host")
            host = argv[i + 1];
    auto opts = qvx::bench::parse_dir_and_files(argc, argv, "virtual_phone_bench");
    if (!opts || host.empty()) {
        std::fprintf(stderr, "the application's HTTP host is named with --host\n");
        return 2;
    }
    return qvx::bench::run(*opts, host);
}
