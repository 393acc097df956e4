// Phones through libgphoto2: listing and downloading a folder of 5,000 photos presented as a
// camera by libgphoto2's directory driver, through the portable-device provider over the
// libgphoto2 backend, against the gphoto2 command line on the same folder in the same run. The
// listing is the catalogue read's (`--list-files` beside it); the download is the download job's
// copy loop as the product runs it (every file read into a temporary beside its target, checked,
// made durable and moved to its name), beside `--get-all-files` followed by `sync`, so that both
// sides end with the files on the disk. The download runs five times each, alternating.
//
//   gphoto_directory_bench --dir <scratch folder> [--files N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/download/download_loop.hpp"
#include "bench/bench_support.hpp"
#include "bench/passing_host.hpp"
#include "bench/run_program.hpp"
#include "platform/open_files.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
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

// Runs the command line in `cwd` with its output discarded; seconds taken, or -1.
double run_peer(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    ::sync();
    const auto start = Clock::now();
    if (run_program(args, cwd, /*quiet=*/true) != 0)
        return -1;
    return seconds_since(start);
}

int run(DirAndFiles opts) {
    fs::raise_open_file_limit();  // as the application does at its start
    // The command line runs in its own output folder: every path it is given is absolute.
    opts.dir = std::filesystem::absolute(opts.dir);
    const auto camera = opts.dir / "camera";
    make_camera_folder(camera, opts.files);
    const auto ours_out = opts.dir / "ours";
    const auto peer_out = opts.dir / "peer";
    std::filesystem::remove_all(ours_out);
    std::filesystem::remove_all(peer_out);
    std::filesystem::create_directories(ours_out);
    std::filesystem::create_directories(peer_out);

    const std::vector<std::string> base = {"gphoto2", "--camera", "Directory Browse", "--port",
                                           "disk:" + camera.string()};
    auto with = [&](std::string flag) {
        auto args = base;
        args.push_back(std::move(flag));
        return args;
    };
    // One untimed listing first: whoever runs first would otherwise also pay for reading
    // libgphoto2's drivers from disk.
    if (run_peer(with("--list-files"), peer_out) < 0) {
        std::fprintf(stderr, "gphoto2 did not run (is the gphoto2 package installed?)\n");
        return 1;
    }

    // Ours: start-up of the backend counts, as the command line's does.
    ::sync();
    auto start = Clock::now();
    device::WpdOptions options;
    options.backend = pd::gphoto::libgphoto2_backend({camera.string()}, false);
    options.usb_instance_ids = [] { return std::vector<std::string>{}; };
    auto provider = device::start_wpd_provider(std::move(options));
    if (!provider) {
        std::fprintf(stderr, "no provider: %s\n", provider.error().text().c_str());
        return 1;
    }
    auto list = (*provider)->list_devices();
    if (!list || list->empty())
        return 1;
    auto session = (*provider)->open_device(list->front().id);
    if (!session)
        return 1;
    std::vector<device::DeviceItem> items;
    auto listed = (*session)->list_items(device::make_cancel_flag(), [&](device::ListEvent e) {
        if (auto* item = std::get_if<device::DeviceItem>(&e))
            items.push_back(std::move(*item));
        return false;
    });
    const double ours_list = seconds_since(start);
    if (!listed || items.size() != opts.files) {
        std::fprintf(stderr, "listed %zu of %zu files\n", items.size(), opts.files);
        return 1;
    }
    const double peer_list = run_peer(with("--list-files"), peer_out);
    std::vector<download::DownloadTask> tasks;
    for (const auto& item : items) {
        download::DownloadTask task;
        task.item = item;
        task.target_name = item.name;
        tasks.push_back(std::move(task));
    }
    PassingHost host;
    std::vector<double> ours_get, peer_get;
    auto get_args = with("--get-all-files");
    get_args.push_back("--force-overwrite");
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove_all(ours_out);
        std::filesystem::create_directories(ours_out);
        ::sync();
        start = Clock::now();
        download::ProgressEmitter progress(host, 1, &Clock::now);
        download::LoopInput input{**session, tasks, ours_out.string(), device::make_cancel_flag(),
                                  false,     {}};
        const auto result = download::run_download_loop(input, progress);
        ours_get.push_back(seconds_since(start));
        for (const auto& outcome : result.outcomes)
            if (outcome.kind != download::OutcomeKind::downloaded) {
                std::fprintf(stderr, "download: %s not downloaded\n", outcome.id.c_str());
                return 1;
            }

        std::filesystem::remove_all(peer_out);
        std::filesystem::create_directories(peer_out);
        ::sync();
        start = Clock::now();
        if (run_program(get_args, peer_out, /*quiet=*/true) != 0 || run_program({"sync"}) != 0) {
            std::fprintf(stderr, "gphoto2 did not run (is the gphoto2 package installed?)\n");
            return 1;
        }
        peer_get.push_back(seconds_since(start));
    }
    if (peer_list < 0) {
        std::fprintf(stderr, "gphoto2 did not run (is the gphoto2 package installed?)\n");
        return 1;
    }
    const auto min = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%zu files of %zu KiB through libgphoto2's directory driver\n", opts.files,
                kFileBytes / 1024);
    std::printf("  list:     ours %.3f s   gphoto2 --list-files    %.3f s   ratio %.2f\n",
                ours_list, peer_list, ours_list / peer_list);
    std::printf(
        "  download job: ours %.3f s   gphoto2 --get-all-files + sync %.3f s   ratio min %.2f "
        "median %.2f (goal <= 1.20)\n",
        median(ours_get), median(peer_get), min(ours_get) / min(peer_get),
        median(ours_get) / median(peer_get));
    std::printf("  (ratio = ours / gphoto2; below 1 is faster)\n");
    std::filesystem::remove_all(opts.dir);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    auto opts = qvx::bench::parse_dir_and_files(argc, argv, "gphoto_directory_bench");
    if (!opts)
        return 2;
    return qvx::bench::run(*opts);
}
