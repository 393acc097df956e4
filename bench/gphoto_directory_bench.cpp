// Phones through libgphoto2: listing 5,000 files of a folder presented as a camera by
// libgphoto2's directory driver, and downloading photos of the sizes phones take (and videos)
// from such a folder, against the gphoto2 command line on the same folder in the same run. The
// listing runs the product's provider in a process of its own from start-up (`--list-files`
// beside it). The downloads run the application itself, `quonderavelix-http`, driven as its page
// drives it, from the download's start to `qvx://download-done`, beside `--get-all-files`; both
// sides end with `sync -f` of their destination (see bench/download_rounds.hpp).
//
//   gphoto_directory_bench --dir <scratch folder> --host <quonderavelix-http> [--files N]
//                          [--rounds R]
//   gphoto_directory_bench --list <camera> <files>        (one side: a listing)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/directory_camera.hpp"
#include "bench/download_rounds.hpp"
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

// One side of a listing, in this process: start-up of the backend and the catalogue read. Exit
// status 0 when every file was listed.
int run_list(const std::filesystem::path& camera, std::size_t files) {
    auto provider = directory_camera_provider(camera);
    if (!provider)
        return 1;
    auto list = provider->list_devices();
    if (!list || list->empty())
        return 1;
    auto session = provider->open_device(list->front().id);
    if (!session)
        return 1;
    std::size_t listed = 0;
    auto done = (*session)->list_items(device::make_cancel_flag(), [&](device::ListEvent e) {
        listed += std::holds_alternative<device::DeviceItem>(e) ? 1 : 0;
        return false;
    });
    if (!done || listed != files) {
        std::fprintf(stderr, "listed %zu of %zu files\n", listed, files);
        return 1;
    }
    std::_Exit(0);  // the device threads end with the process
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

// Photos of the sizes phones take: `sizes` in turn, `count` files in folders of 100.
void make_photo_folder(const std::filesystem::path& root, const std::vector<std::size_t>& sizes,
                       std::size_t count) {
    std::filesystem::remove_all(root);
    std::string data(*std::max_element(sizes.begin(), sizes.end()), '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    for (char& c : data) {  // no two blocks alike, so nothing on the way can make them cheap
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    data[0] = '\xff';
    data[1] = '\xd8';
    for (std::size_t i = 0; i < count; ++i) {
        const auto dir = root / "DCIM" / (std::to_string(100 + i / kFilesPerFolder) + "CAMERA");
        std::filesystem::create_directories(dir);
        std::memcpy(data.data() + 2, &i, sizeof i);
        const std::size_t size = sizes[i % sizes.size()];
        const bool video = size >= 32u << 20;
        std::ofstream(
            dir / ((video ? "VID_" : "IMG_") + std::to_string(i) + (video ? ".mp4" : ".jpg")),
            std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(size));
    }
}

int run(DirAndFiles opts, const std::string& host, int rounds) {
    // The command line runs in its own output folder: every path it is given is absolute.
    opts.dir = std::filesystem::absolute(opts.dir);
    const auto camera = opts.dir / "camera";
    make_camera_folder(camera, opts.files);
    const auto peer_out = opts.dir / "peer";
    fresh_folder(peer_out);
    const std::string self = self_program();
    const auto peer_camera = [](const std::filesystem::path& folder) {
        return std::vector<std::string>{"--camera", "Directory Browse", "--port",
                                        "disk:" + folder.string()};
    };
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"gphoto2"};
        for (auto& a : peer_camera(camera))
            args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<std::string> ours_list = {self, "--list", camera.string(),
                                                std::to_string(opts.files)};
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
    Side list_ours, list_peer;
    for (int round = 0; round < rounds; ++round) {
        const bool ours_first = round % 2 == 0;
        ProgramRun lo, lp;
        if (ours_first)
            lo = run_measured(ours_list);
        lp = run_measured(with({"--list-files"}), peer_out);
        if (!ours_first)
            lo = run_measured(ours_list);
        if (!lo.ok || !lp.ok) {
            std::fprintf(stderr, "a listing failed in round %d\n", round + 1);
            return 1;
        }
        list_ours.add(lo);
        list_peer.add(lp);
    }
    std::filesystem::remove_all(camera);
    std::printf(
        "%zu files of %zu KiB through libgphoto2's directory driver, each side in its own process "
        "(start-up and catalogue read included), %d rounds alternating; medians (minimums)\n",
        opts.files, kFileBytes / 1024, rounds);
    print_pair("list", list_ours, "--list-files", list_peer);
    std::printf("  (ratio = ours / gphoto2; below 1 is faster)\n");

    struct Set {
        const char* what;
        std::vector<std::size_t> sizes;
        std::size_t count;
    };
    constexpr std::size_t KB = 1000, MB = 1000 * 1000;
    const std::vector<Set> sets = {
        {"500 photos of 2 MB", {2 * MB}, 500},
        {"300 photos of 100 KB to 8 MB and 3 videos of 80 to 200 MB",
         {100 * KB,  2 * MB,    3500 * KB, 700 * KB, 5 * MB,    8 * MB,    2500 * KB, 300 * KB,
          4 * MB,    6 * MB,    80 * MB,   2 * MB,   3 * MB,    1500 * KB, 7 * MB,    200 * MB,
          2200 * KB, 4500 * KB, 900 * KB,  3 * MB,   5500 * KB, 120 * MB,  2800 * KB, 3300 * KB},
         303},
    };
    std::printf(
        "Downloads through libgphoto2's directory driver: the application (%s) against gphoto2\n",
        host.c_str());
    for (const Set& set : sets) {
        const auto photos = opts.dir / "photos";
        make_photo_folder(photos, set.sizes, set.count);
        DownloadCamera cam;
        cam.host_env = {"QVX_GPHOTO_DIRECTORY_DEVICE=" + photos.string()};
        cam.peer_args = peer_camera(photos);
        cam.files = set.count;
        DownloadRounds r;
        if (!compare_downloads(host, cam, opts.dir / "download", rounds, r))
            return 1;
        print_download_rounds(set.what, r, set.count, 1.10, 1.50);
        std::filesystem::remove_all(photos);
    }
    std::filesystem::remove_all(opts.dir);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--list" && argc == 4)
        return qvx::bench::run_list(argv[2], std::strtoull(argv[3], nullptr, 10));
    int rounds = 3;
    std::string host;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::string_view(argv[i]) == "--host")
            host = argv[i + 1];
    }
    auto opts = qvx::bench::parse_dir_and_files(argc, argv, "gphoto_directory_bench");
    if (!opts || host.empty()) {
        std::fprintf(stderr, "the application's HTTP host is named with --host\n");
        return 2;
    }
    return qvx::bench::run(*opts, host, rounds);
}
