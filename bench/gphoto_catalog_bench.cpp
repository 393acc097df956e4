// The catalogue of a phone through libgphoto2: a folder of 20,000 photos presented as a camera by
// libgphoto2's directory driver is opened through the device flow with the product's provider
// over the libgphoto2 backend, its catalogue read to the end and the page's view and rows
// fetched as the page fetches them (every event and answer passed on as the desktop host passes
// it, see passing_host.hpp), beside `gphoto2 --list-files` on the same folder. Each side runs in
// a process of its own, once on an empty camera folder and once on the full one, rounds
// alternating; what matters is how much the catalogue adds over the empty folder: its peak
// resident memory on the full folder less that on the empty one, beside the command line's.
// Wall and CPU time are printed beside it.
//
//   gphoto_catalog_bench --dir <scratch folder> [--files N] [--rounds R] [--per-folder N]
//   gphoto_catalog_bench --catalogue <camera folder> <scratch folder>   (one side: one read)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/device/device_watcher.hpp"
#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/language.hpp"
#include "app/shell/state.hpp"
#include "bench/directory_camera.hpp"
#include "bench/passing_host.hpp"
#include "bench/peak_memory.hpp"
#include "bench/rounds.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"

namespace qvx::bench {
namespace {

namespace stdfs = std::filesystem;
using host::Json;

constexpr std::size_t kPageRows = 2000;  // as the page asks

// `files` small photos, `per_folder` to a camera folder; kept between runs.
void make_camera(const stdfs::path& root, std::size_t files, std::size_t per_folder) {
    const stdfs::path marker = root.parent_path() / (root.filename().string() + ".made");
    const std::string want = fmt::format("{} {}", files, per_folder);
    {
        std::ifstream in(marker);
        std::string made;
        if (std::getline(in, made) && made == want)
            return;
    }
    stdfs::remove_all(root);
    stdfs::create_directories(root / "DCIM");
    for (std::size_t i = 0; i < files; ++i) {
        const stdfs::path folder = root / "DCIM" / fmt::format("{}CAMERA", 100 + i / per_folder);
        if (i % per_folder == 0)
            stdfs::create_directories(folder);
        std::ofstream(folder / fmt::format("IMG_{:06}.JPG", i), std::ios::binary) << "\xff\xd8";
    }
    std::ofstream(marker) << want << '\n';
}

// One side: the product's catalogue of `camera`, read through the device flow and fetched by
// the page. Exit status 0 when every file arrived.
int read_catalogue(const stdfs::path& camera, const stdfs::path& scratch) {
    shell::override_ui_language(false);
    auto provider = directory_camera_provider(camera);
    if (!provider)
        return 1;
    auto devices = provider->list_devices();
    if (!devices || devices->size() != 1) {
        std::fprintf(stderr, "the directory camera is not listed\n");
        return 1;
    }
    PassingHost host;
    auto state = std::make_shared<shell::AppState>(scratch / "config", scratch / "logs", "wpd",
                                                   provider, shell::Settings{}, HistoryStore{},
                                                   &std::chrono::system_clock::now);
    shell::TaskPool pool(2);
    shell::App app(host, state, pool, env::table_env({}));
    host.set_callbacks({.on_command = shell::command_handler(app)});
    shell::on_device_change(app, shell::DeviceArrived{devices->front()});
    (void)host.invoke("qvx_device_search", {{"choose", false}});
    if (!host.wait_for_event("qvx://catalog-done", 1)) {
        std::fprintf(stderr, "the catalogue read did not end\n");
        return 1;
    }
    const double read_peak = resident_memory().peak_mb;
    (void)host.invoke("qvx_catalog_view", {{"kinds", nullptr}, {"folder", nullptr}});
    std::size_t rows = 0;
    std::size_t total = 0;
    for (;;) {
        const Json page =
            host.invoke("qvx_catalog_items", {{"offset", rows}, {"limit", kPageRows}}).value;
        const std::size_t n = page["items"].size();
        rows += n;
        total = page["total"].get<std::size_t>();
        if (n == 0 || rows >= total)
            break;
    }
    std::printf("%zu\n", rows);
    std::fflush(stdout);
    std::ofstream(scratch / "peaks.txt") << read_peak << ' ' << resident_memory().peak_mb << '\n';
    // The device threads end with the process.
    std::_Exit(0);
}

struct Side {
    Samples empty_peak, full_peak, full_cpu, full_wall;
    Samples read_peak;  // ours: the peak when the read had ended, before the page's requests
};

void record(Side& side, const ProgramRun& empty, const ProgramRun& full) {
    side.empty_peak.add(empty.peak_mb);
    side.full_peak.add(full.peak_mb);
    side.full_cpu.add(full.cpu);
    side.full_wall.add(full.wall);
}

void print_side(const char* name, const Side& s) {
    std::printf(
        "  %-22s peak empty %6.1f MB, full %6.1f MB (min %6.1f), growth %+6.1f MB;  "
        "wall %5.2f s (min %5.2f), CPU %5.2f s (min %5.2f)\n",
        name, s.empty_peak.median(), s.full_peak.median(), s.full_peak.min(),
        s.full_peak.median() - s.empty_peak.median(), s.full_wall.median(), s.full_wall.min(),
        s.full_cpu.median(), s.full_cpu.min());
}

int run(int argc, char** argv) {
    stdfs::path dir;
    std::size_t files = 20000;
    std::size_t per_folder = 1000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir")
            dir = argv[i + 1];
        else if (arg == "--files")
            files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--per-folder")
            per_folder = std::max<std::size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: %s --dir <folder> [--files N] [--rounds R] [--per-folder N]\n",
                     argv[0]);
        return 2;
    }
    dir = stdfs::absolute(dir);
    const stdfs::path empty = dir / "empty";
    const stdfs::path full = dir / "full";
    stdfs::create_directories(empty / "DCIM");
    make_camera(full, files, per_folder);
    const stdfs::path scratch = dir / "run";
    const std::string self = self_program();
    const auto ours = [&](const stdfs::path& camera) {
        stdfs::remove_all(scratch);
        stdfs::create_directories(scratch);
        return run_measured({self, "--catalogue", camera.string(), scratch.string()});
    };
    const auto peer = [&](const stdfs::path& camera) {
        return run_measured({"gphoto2", "--camera", "Directory Browse", "--port",
                             "disk:" + camera.string(), "--list-files"},
                            scratch);
    };
    // One untimed run of each first: whoever runs first would otherwise also pay for reading
    // libgphoto2's drivers from disk.
    stdfs::create_directories(scratch);
    if (!peer(empty).ok) {
        std::fprintf(stderr, "gphoto2 did not run (is the gphoto2 package installed?)\n");
        return 1;
    }
    if (!ours(empty).ok) {
        std::fprintf(stderr, "our catalogue read failed\n");
        return 1;
    }
    Side o, p;
    for (int round = 0; round < rounds; ++round) {
        const ProgramRun oe = ours(empty), pe = peer(empty), of = ours(full), pf = peer(full);
        if (!oe.ok || !pe.ok || !of.ok || !pf.ok) {
            std::fprintf(stderr, "a run failed in round %d\n", round + 1);
            return 1;
        }
        record(o, oe, of);
        double read_peak = 0;
        std::ifstream(scratch / "peaks.txt") >> read_peak;
        o.read_peak.add(read_peak);
        record(p, pe, pf);
    }
    const double ours_growth = o.full_peak.median() - o.empty_peak.median();
    const double peer_growth = p.full_peak.median() - p.empty_peak.median();
    std::printf(
        "catalogue of %zu files (%zu a folder) through libgphoto2's directory driver, %d rounds, "
        "medians:\n",
        files, per_folder, rounds);
    print_side("ours (catalogue+page)", o);
    std::printf("  %-22s peak when the read had ended (before the page's requests) %.1f MB\n", "",
                o.read_peak.median());
    print_side("gphoto2 --list-files", p);
    std::printf(
        "  growth over the empty folder: ours %.1f MB / gphoto2 %.1f MB = %.2fx (goal <= 2.50x); "
        "%.0f bytes a file against %.0f\n",
        ours_growth, peer_growth, ours_growth / peer_growth,
        ours_growth * 1024 * 1024 / static_cast<double>(files),
        peer_growth * 1024 * 1024 / static_cast<double>(files));
    std::printf("  wall ratio min %.2f median %.2f; CPU ratio min %.2f median %.2f\n",
                o.full_wall.min() / p.full_wall.min(), o.full_wall.median() / p.full_wall.median(),
                o.full_cpu.min() / p.full_cpu.min(), o.full_cpu.median() / p.full_cpu.median());
    stdfs::remove_all(scratch);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--catalogue")
        return qvx::bench::read_catalogue(argv[2], argv[3]);
    return qvx::bench::run(argc, argv);
}
