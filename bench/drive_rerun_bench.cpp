// A drive copy made again over photos that are all at its destination already (a first run that
// copied without deleting, then the same selection copied again), against `rsync -a --checksum`
// on the same files in the same rounds: 20,000 files of 50-500 KB by default, 500 to a folder, on
// the disk of the scratch folder. Ours is what the product does: the check before the copy
// (`check_external_copy`, which must show every file copied already without reading one), then
// the copy job, which compares each file with the one already there and copies none. The peer
// compares both sides by their contents as well. Both run on warm caches over the same files;
// rounds alternate which side goes first; the time ratio (ours / peer) is given as its minimum,
// median and maximum (goal: 1.2 or less), and every round checks that ours copied nothing and
// left no new file, and that the peer left the copy as it was.
//
// Usage: drive_rerun_bench --dir <scratch folder on the disk to measure> [--files N]
//        [--rounds N, default 5]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/external/copy_check.hpp"
#include "app/external/copy_job.hpp"
#include "app/shell/state.hpp"
#include "bench/rounds.hpp"
#include "platform/host/headless.hpp"
#include "qvx-device/mock/mock_provider.hpp"

namespace qvx::bench {
namespace {

namespace stdfs = std::filesystem;

// The sizes of the set's files: 50-500 KB by default, or a phone's photos of 2-8 MB
// (`--sizes phone`).
struct SizeRange {
    std::uint64_t least = 50'000;
    std::uint64_t most = 500'000;
};

// `count` files of `range` sizes, 500 to a folder, each dated a day apart; kept between runs.
std::vector<external::ExternalItem> make_master(const stdfs::path& root, std::size_t count,
                                                SizeRange range) {
    std::mt19937_64 sizes(79);  // apart from the data's, so that the set is the same each run
    std::mt19937_64 rng(97);
    std::vector<external::ExternalItem> files;
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t i = 0; i < count; ++i) {
        external::ExternalItem f;
        f.id = "DCIM/" + std::to_string(100 + i / 500) + "PHONE/IMG_" + std::to_string(10000 + i) +
               ".JPG";
        f.size = range.least + sizes() % (range.most - range.least + 1);
        f.modified_ns = (1'500'000'000 + static_cast<std::int64_t>(i) * 86'400) * 1'000'000'000;
        const stdfs::path path = root / f.id;
        std::error_code ec;
        if (!stdfs::exists(path, ec) || stdfs::file_size(path, ec) != f.size) {
            stdfs::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary);
            for (std::uint64_t left = f.size; left > 0;) {
                for (auto& word : block)
                    word = rng();
                const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
                out.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        (void)fs::set_times(path, *f.modified_ns, *f.modified_ns);
        files.push_back(std::move(f));
    }
    return files;
}

struct World {
    host::HeadlessHost host;
    std::unique_ptr<shell::AppState> state;

    World(const stdfs::path& dir, const stdfs::path& source,
          const std::vector<external::ExternalItem>& files) {
        device::MockConfig config;
        config.root = dir / "no-phone";
        state = std::make_unique<shell::AppState>(
            dir / "config", dir / "logs", "mock", device::make_mock_provider(config),
            shell::Settings{}, HistoryStore{}, &std::chrono::system_clock::now);
        external::ExternalSession session;
        session.source = source.string();
        session.items = files;
        session.rebuild_index();
        *state->external.lock() = std::move(session);
    }
};

struct Ours {
    double check = 0;
    double copy = 0;
};

Ours ours_seconds(World& w, const stdfs::path& source,
                  const std::vector<external::ExternalItem>& files, const stdfs::path& target) {
    ExternalCopyLayout layout;
    layout.type = ExternalCopyLayout::Type::mirror_source;
    std::vector<std::string> ids;
    for (const external::ExternalItem& f : files)
        ids.push_back(f.id);
    Ours out;
    const auto start = Clock::now();
    const auto check = external::check_external_copy(*w.state, ids, target.string(), layout);
    out.check = seconds_since(start);
    if (!check || (*check)["alreadyCopied"].size() != files.size() ||
        !(*check)["duplicates"].empty()) {
        std::fprintf(stderr, "check: %s\n",
                     check ? check->dump().substr(0, 300).c_str() : check.error().message.c_str());
        std::exit(1);
    }
    external::ExternalCopyJob job;
    job.source = source.string();
    job.destination = target.string();
    job.items = files;
    job.pending_plan = external::ExternalCopyJob::PendingPlan{layout, {}};
    job.delete_after = false;
    const auto copy_start = Clock::now();
    shell::JobGuard guard(w.state->jobs,
                          shell::claim_job(w.state->jobs, shell::kExternalCopyJob).value());
    const auto result = external::run_external_copy(*w.state, w.host, guard, job);
    out.copy = seconds_since(copy_start);
    if (result.copied != 0 || result.failed != 0) {
        std::fprintf(stderr, "drive copy again: %llu copied, %llu failed: %s\n",
                     static_cast<unsigned long long>(result.copied),
                     static_cast<unsigned long long>(result.failed),
                     result.errors.empty() ? "" : result.errors.front().message.c_str());
        std::exit(1);
    }
    return out;
}

double peer_seconds(const stdfs::path& source, const stdfs::path& target) {
    const auto start = Clock::now();
    if (run_program({"rsync", "-a", "--checksum", source.string() + "/", target.string() + "/"}) !=
        0) {
        std::fprintf(stderr, "rsync -a --checksum failed (is rsync installed?)\n");
        std::exit(1);
    }
    return seconds_since(start);
}

// The number of regular files below `root`.
std::size_t files_below(const stdfs::path& root) {
    std::size_t n = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

int run(const stdfs::path& dir, std::size_t count, int rounds, SizeRange range) {
    const stdfs::path master = dir / "card";
    const stdfs::path target = dir / "copied";
    const auto files = make_master(master, count, range);
    double mb = 0;
    for (const external::ExternalItem& f : files)
        mb += static_cast<double>(f.size) / 1e6;
    std::printf("set: %zu files of %.1f-%.1f MB, %.0f MB in %s\n", files.size(), range.least / 1e6,
                range.most / 1e6, mb, master.c_str());
    std::fflush(stdout);
    // The first run's copies, with their sources' times, as a first copy leaves them.
    stdfs::remove_all(target);
    if (run_program({"cp", "-a", master.string(), target.string()}) != 0) {
        std::fprintf(stderr, "the first copy could not be made\n");
        return 1;
    }
    World world(dir / "state", master, files);
    // Both sides read warm files: one untimed pass of each first.
    (void)peer_seconds(master, target);
    (void)ours_seconds(world, master, files, target);
    Samples ours, check, peer, ratio;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (round % 2 == 1);
            if (ours_now) {
                const Ours o = ours_seconds(world, master, files, target);
                ours.add(o.check + o.copy);
                check.add(o.check);
            } else {
                peer.add(peer_seconds(master, target));
            }
            if (files_below(target) != files.size()) {
                std::fprintf(stderr, "%s: the destination no longer holds the files alone\n",
                             ours_now ? "ours" : "rsync");
                return 1;
            }
        }
        ratio.add(ours.values.back() / std::max(peer.values.back(), 1e-9));
        std::printf(
            "  round %d (%s first): ours %6.2f s (check %5.2f s)   rsync -a --checksum %6.2f s   "
            "ratio %.2f\n",
            round + 1, round % 2 == 1 ? "ours" : "peer", ours.values.back(), check.values.back(),
            peer.values.back(), ratio.values.back());
        std::fflush(stdout);
    }
    const double max_ratio = *std::max_element(ratio.values.begin(), ratio.values.end());
    std::printf(
        "drive copy made again, %d rounds: ours median %.2f s (check %.2f s), rsync -a "
        "--checksum median %.2f s; time ratio min %.2fx median %.2fx max %.2fx (goal <= 1.20x)\n",
        rounds, ours.median(), check.median(), peer.median(), ratio.min(), ratio.median(),
        max_ratio);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    std::filesystem::path dir;
    std::size_t files = 20000;
    int rounds = 5;
    qvx::bench::SizeRange range;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir")
            dir = argv[i + 1];
        else if (arg == "--files")
            files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (arg == "--sizes" && std::string(argv[i + 1]) == "phone")
            range = {2'000'000, 8'000'000};
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (dir.empty() || files == 0) {
        std::fprintf(stderr, "usage: %s --dir <folder> [--files N] [--rounds N] [--sizes phone]\n",
                     argv[0]);
        return 2;
    }
    return qvx::bench::run(std::filesystem::absolute(dir), files, rounds, range);
}
