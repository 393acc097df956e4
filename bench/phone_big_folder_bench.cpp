// A phone with one camera folder of 40,000 photos of 2-8 MB, over libgphoto2's own PTP driver
// (the virtual phone of the tests), through the application as users run it (its HTTP host in a
// process of its own, driven as its page drives it), beside the gphoto2 command line on the same
// phone:
//  - "delete after": the catalogue read, then 100 photos chosen and downloaded with deletion,
//    ours timed from the download's start to `qvx://download-done` (the catalogue brought up to
//    date included), gphoto2's shell from its first get to its exit after it has listed the
//    folder; per file, rounds alternating which side goes first. Every round checks that each
//    side's photos landed byte-identical, that the phone deleted exactly those, and that our
//    catalogue then lists every other photo and none of the deleted ones.
//  - the catalogue's memory: the host's peak resident memory after reading the full phone less
//    that after reading a phone of one photo, beside `gphoto2 --list-files`'s peak on the same
//    two phones.
//  - with --busy, the folder read beside 2 x nproc busy loops: the host's read to
//    `qvx://catalog-done` (it must list every photo), beside `gphoto2 --list-files`.
//
//   phone_big_folder_bench --dir <scratch folder> --host <quonderavelix-http> [--files N]
//                          [--rounds R] [--busy]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/download_rounds.hpp"
#include "bench/host_session.hpp"
#include "bench/phone_photos.hpp"
#include "bench/phone_session.hpp"
#include "bench/rounds.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::bench {
namespace {

namespace stdfs = std::filesystem;
using Json = HostSession::Json;

constexpr std::size_t kTaken = 100;

std::vector<std::string> host_env(const vphone::VirtualPhone& phone) {
    return {std::string("IOLIBS=") + vphone::iolibs(),
            "QVX_VIRTUAL_PHONE=" + phone.control().string()};
}

// Every item of the host's catalogue: id by name.
std::optional<std::vector<std::pair<std::string, std::string>>> catalogue_items(HostSession& app) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t offset = 0;; offset += 5000) {
        auto page = app.invoke("qvx_catalog_items", {{"offset", offset}, {"limit", 5000}});
        if (!page)
            return std::nullopt;
        for (const auto& item : (*page)["items"])
            out.emplace_back(item["name"].get<std::string>(), item["id"].get<std::string>());
        if ((*page)["items"].size() < 5000)
            return out;
    }
}

// The host's read of the phone: seconds to `qvx://catalog-done`, or -1 when it failed or did not
// list `files` files. `peak_mb` receives the host's peak resident memory at the read's end, before
// the list is fetched here (the page fetches a screen of rows, not the whole list).
double read_catalogue(HostSession& app, std::size_t files, double* peak_mb = nullptr) {
    const auto start = Clock::now();
    if (!app.invoke("qvx_device_search", {{"choose", false}}))
        return -1;
    auto done = app.wait_event("qvx://catalog-done", std::chrono::seconds(3600));
    const double seconds = seconds_since(start);
    if (peak_mb) {
        const auto counters = process_counters(app.pid());
        *peak_mb = counters ? counters->peak_mb : -1;
    }
    if (!done) {
        std::fprintf(stderr, "ours: no end of the catalogue read\n");
        return -1;
    }
    if ((*done)["status"] != "complete") {
        std::fprintf(stderr, "ours: the read ended %s: %s\n", (*done)["status"].dump().c_str(),
                     (*done)["error"].dump().c_str());
        return -1;
    }
    auto items = catalogue_items(app);
    if (!items || items->size() != files) {
        std::fprintf(stderr, "ours: the catalogue lists %zu of %zu files\n",
                     items ? items->size() : 0, files);
        return -1;
    }
    return seconds;
}

struct OursRound {
    double per_file = -1;
    double read = 0;
};

// Ours: the host reads the phone, then downloads the taken photos with deletion. Seconds a file
// from the download's start to `qvx://download-done`.
OursRound ours_round(const std::string& host, const vphone::VirtualPhone& phone, std::size_t files,
                     const stdfs::path& out, const stdfs::path& home) {
    OursRound r;
    fresh_folder(home);
    auto app = HostSession::start(host, host_env(phone), home);
    if (!app)
        return r;
    r.read = read_catalogue(*app, files);
    if (r.read < 0)
        return r;
    auto items = catalogue_items(*app);
    const auto want = taken_names(kTaken);
    std::vector<std::string> ids;
    for (const auto& [name, id] : *items)
        if (want.contains(name))
            ids.push_back(id);
    if (ids.size() != kTaken) {
        std::fprintf(stderr, "ours: %zu of the photos to take were listed\n", ids.size());
        return r;
    }
    ::sync();
    const auto start = Clock::now();
    if (!start_download(*app, ids, out, true))
        return r;
    auto done = app->wait_event("qvx://download-done", std::chrono::seconds(3600));
    const double seconds = seconds_since(start);
    if (!done) {
        std::fprintf(stderr, "ours: no end of the download\n");
        return r;
    }
    // The catalogue now offers every other photo and none of the deleted ones.
    auto after = catalogue_items(*app);
    if (!after || after->size() != files - kTaken ||
        std::any_of(after->begin(), after->end(),
                    [&](const auto& item) { return want.contains(item.first); })) {
        std::fprintf(stderr, "ours: after the download the catalogue lists %zu files\n",
                     after ? after->size() : 0);
        return r;
    }
    r.per_file = seconds / static_cast<double>(kTaken);
    return r;
}

std::vector<std::string> gphoto2_list_files() {
    std::vector<std::string> args = kGphoto2VirtualPhone;
    args.push_back("--list-files");
    return args;
}

// The host's peak resident memory in MB after it read the phone of `files`, or -1.
double host_peak_after_read(const std::string& host, const stdfs::path& dir, std::size_t files) {
    vphone::VirtualPhone phone(dir, phone_lines(files));
    fresh_folder(dir / "home");
    auto app = HostSession::start(host, host_env(phone), dir / "home");
    double peak_mb = -1;
    if (!app || read_catalogue(*app, files, &peak_mb) < 0)
        return -1;
    return peak_mb;
}

// gphoto2's peak resident memory in MB while it lists the phone of `files`, or -1. Read from
// /proc while it runs (its last reading before it exits): the kernel's count in wait4 starts from
// this process's own peak, as the child shared its memory until it started gphoto2.
double peer_peak_listing(const stdfs::path& dir, std::size_t files) {
    vphone::VirtualPhone phone(dir, phone_lines(files));
    const pid_t pid = spawn_gphoto2({"--list-files"}, -1, {});
    if (pid <= 0)
        return -1;
    double peak = -1;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (const auto counters = process_counters(pid); counters && counters->peak_mb > 0)
            peak = counters->peak_mb;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

// Spins `count` processes until they are killed.
std::vector<pid_t> start_busy_loops(unsigned count) {
    std::vector<pid_t> pids;
    for (unsigned i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

void stop_busy_loops(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);
}

int busy_read(const std::string& host, const stdfs::path& dir, std::size_t files, int rounds) {
    const unsigned loops = 2 * std::max(1u, std::thread::hardware_concurrency());
    std::printf(
        "The folder of %zu read beside %u busy loops (2 x nproc), %d rounds, order "
        "alternating\n",
        files, loops, rounds);
    std::fflush(stdout);
    for (int round = 0; round < rounds; ++round) {
        double ours = -1, peer = -1;
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (round % 2 == 0);
            vphone::VirtualPhone phone(dir, phone_lines(files));
            fresh_folder(dir / "home");
            auto app = ours_now ? HostSession::start(host, host_env(phone), dir / "home") : nullptr;
            const auto busy = start_busy_loops(loops);
            if (ours_now) {
                ours = app ? read_catalogue(*app, files) : -1;
            } else {
                const DownloadCost run = run_counted(gphoto2_list_files(), dir);
                peer = run.ok ? run.wall : -1;
            }
            stop_busy_loops(busy);
            if ((ours_now ? ours : peer) < 0) {
                std::fprintf(stderr, "round %d: %s did not list the folder\n", round + 1,
                             ours_now ? "ours" : "gphoto2");
                return 1;
            }
        }
        std::printf(
            "    round %d: ours read complete (%zu files) in %.1f s, gphoto2 "
            "--list-files %.1f s\n",
            round + 1, files, ours, peer);
        std::fflush(stdout);
    }
    return 0;
}

int run(const stdfs::path& scratch, const std::string& host, std::size_t files, int rounds,
        bool busy) {
    if (!vphone::iolibs()) {
        std::fprintf(stderr, "%s\n", vphone::kNotBuilt);
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const auto dir = stdfs::absolute(scratch);
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    if (busy) {
        const int r = busy_read(host, dir, files, rounds);
        stdfs::remove_all(dir);
        return r;
    }
    Samples ours, peer, ratio, reads;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (round % 2 == 0);
            const auto out = dir / (ours_now ? "ours" : "peer");
            fresh_folder(out);
            vphone::VirtualPhone phone(dir, phone_lines(files));
            double per_file = -1;
            if (ours_now) {
                const auto r = ours_round(host, phone, files, out, dir / "home");
                per_file = r.per_file;
                reads.add(r.read);
            } else {
                per_file = gphoto2_per_file(out, files, kTaken);
            }
            if (per_file < 0 || !landed_and_deleted(phone, out, kTaken)) {
                std::fprintf(stderr, "round %d: %s failed\n", round + 1,
                             ours_now ? "ours" : "gphoto2");
                return 1;
            }
            (ours_now ? ours : peer).add(per_file);
            stdfs::remove_all(out);
        }
        ratio.add(ours.values.back() / std::max(peer.values.back(), 1e-9));
        std::printf(
            "    round %d: ours %.4f s a file (catalogue read %.1f s), gphoto2 %.4f s a "
            "file\n",
            round + 1, ours.values.back(), reads.values.back(), peer.values.back());
        std::fflush(stdout);
    }
    std::printf(
        "Download with deletion of %zu photos of 2-8 MB out of one folder of %zu over "
        "libgphoto2's PTP driver (virtual phone, no latency), per file; ours from the "
        "start to qvx://download-done in the application's host, gphoto2's shell from "
        "its first get to its exit, neither's listing counted (%d rounds, order "
        "alternating; medians)\n",
        kTaken, files, rounds);
    std::printf("  ours %.4f s   gphoto2 --shell get, delete %.4f s   ratio %.2f (goal <= 1.50)\n",
                ours.median(), peer.median(), ratio.median());
    std::fflush(stdout);

    Samples ours_full, ours_one, peer_full, peer_one;
    for (int round = 0; round < rounds; ++round) {
        ours_full.add(host_peak_after_read(host, dir, files));
        ours_one.add(host_peak_after_read(host, dir, 1));
        peer_full.add(peer_peak_listing(dir, files));
        peer_one.add(peer_peak_listing(dir, 1));
    }
    const double ours_growth = ours_full.median() - ours_one.median();
    const double peer_growth = peer_full.median() - peer_one.median();
    std::printf(
        "The catalogue's memory: peak resident memory after reading the folder of %zu "
        "less that after reading a phone of one photo (%d rounds; medians)\n",
        files, rounds);
    std::printf(
        "  ours (host) %.1f - %.1f = +%.1f MB   gphoto2 --list-files %.1f - %.1f = "
        "+%.1f MB   ratio %.2f (goal <= 2.50)\n",
        ours_full.median(), ours_one.median(), ours_growth, peer_full.median(), peer_one.median(),
        peer_growth, ours_growth / std::max(peer_growth, 1e-9));
    stdfs::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    std::string host;
    std::size_t files = 40000;
    int rounds = 3;
    bool busy = false;
    std::filesystem::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--busy")
            busy = true;
        else if (i + 1 < argc && arg == "--host")
            host = argv[++i];
        else if (i + 1 < argc && arg == "--dir")
            dir = argv[++i];
        else if (i + 1 < argc && arg == "--files")
            files = std::strtoull(argv[++i], nullptr, 10);
        else if (i + 1 < argc && arg == "--rounds")
            rounds = std::atoi(argv[++i]);
    }
    if (host.empty() || dir.empty() || files <= 100 || rounds < 1) {
        std::fprintf(stderr,
                     "usage: phone_big_folder_bench --dir <folder> --host "
                     "<quonderavelix-http> [--files N>100] [--rounds R] [--busy]\n");
        return 2;
    }
    return qvx::bench::run(dir, host, files, rounds, busy);
}
