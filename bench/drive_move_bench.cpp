// A drive copy with "delete after" (a move of a card's photos to a disk) against `cp -a`, `sync`
// and `rm -r` on the same files in the same rounds: 20,000 files of 50-500 KB by default, 500 to
// a folder, on the disk of the scratch folder. Ours is the job as the product runs it: it plans
// its targets (what is already there), copies every file through a temporary, makes each batch
// durable, names it, and deletes each source once its copy is proved its own. The peer copies,
// flushes and removes the source tree. Before each side's run the source is made afresh from a
// master set (a plain copy, flushed, not timed), so both sides read the same warm files and
// free the same blocks; with `--cache cold` the caches are dropped after that. Rounds alternate
// which side goes first; the time ratio (ours / peer) is given as its minimum, median and
// maximum (goal: 1.2 or less), and every round checks that each side's copies are whole and
// that no source is left.
//
// Usage: drive_move_bench --dir <scratch folder on the disk to measure> [--files N]
//        [--rounds N, default 5] [--cache warm|cold, default warm]
//        [--check 0: leave out the check of each side's files, to count a run's system calls]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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

struct SourceFile {
    std::string id;
    std::uint64_t size = 0;
};

// `count` files of `range` sizes, 500 to a folder, kept between runs.
std::vector<SourceFile> make_master(const stdfs::path& root, std::size_t count, SizeRange range) {
    std::mt19937_64 sizes(71);  // apart from the data's, so that the set is the same each run
    std::mt19937_64 rng(17);
    std::vector<SourceFile> files;
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t size = range.least + sizes() % (range.most - range.least + 1);
        SourceFile f{"DCIM/" + std::to_string(100 + i / 500) + "PHONE/IMG_" +
                         std::to_string(10000 + i) + ".JPG",
                     size};
        const stdfs::path path = root / f.id;
        std::error_code ec;
        if (!stdfs::exists(path, ec) || stdfs::file_size(path, ec) != size) {
            stdfs::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary);
            for (std::uint64_t left = size; left > 0;) {
                for (auto& word : block)
                    word = rng();
                const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
                out.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        files.push_back(std::move(f));
    }
    return files;
}

// The source of one run: the master copied afresh and flushed; with `cold`, every cache dropped
// then. False when the copy failed.
bool fresh_source(const stdfs::path& master, const stdfs::path& source, bool cold) {
    stdfs::remove_all(source);
    if (run_program({"cp", "-a", master.string(), source.string()}) != 0)
        return false;
    ::sync();
    if (cold) {
        std::ofstream drop("/proc/sys/vm/drop_caches");
        drop << "3" << std::flush;
    }
    return true;
}

double peer_seconds(const stdfs::path& source, const stdfs::path& target) {
    const auto start = Clock::now();
    if (run_program({"cp", "-a", source.string(), target.string()}) != 0 ||
        run_program({"sync"}) != 0 || run_program({"rm", "-r", source.string()}) != 0) {
        std::fprintf(stderr, "cp -a, sync or rm failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

struct World {
    host::HeadlessHost host;
    std::unique_ptr<shell::AppState> state;

    explicit World(const stdfs::path& dir) {
        device::MockConfig config;
        config.root = dir / "no-phone";
        state = std::make_unique<shell::AppState>(
            dir / "config", dir / "logs", "mock", device::make_mock_provider(config),
            shell::Settings{}, HistoryStore{}, &std::chrono::system_clock::now);
    }
};

double ours_seconds(World& w, const stdfs::path& source, const std::vector<SourceFile>& files,
                    const stdfs::path& target) {
    external::ExternalCopyJob job;
    job.source = source.string();
    job.destination = target.string();
    for (const SourceFile& f : files)
        job.items.push_back(external::ExternalItem{f.id, f.size});
    ExternalCopyLayout layout;
    layout.type = ExternalCopyLayout::Type::mirror_source;
    job.pending_plan = external::ExternalCopyJob::PendingPlan{layout, {}};
    job.delete_after = true;
    const auto start = Clock::now();
    // The command that starts a copy makes its destination folder before the job runs.
    stdfs::create_directories(target);
    shell::JobGuard guard(w.state->jobs,
                          shell::claim_job(w.state->jobs, shell::kExternalCopyJob).value());
    const auto result = external::run_external_copy(*w.state, w.host, guard, job);
    const double seconds = seconds_since(start);
    if (result.copied != files.size() || result.deleted != files.size()) {
        std::fprintf(stderr, "drive copy: %llu of %zu copied, %llu deleted: %s\n",
                     static_cast<unsigned long long>(result.copied), files.size(),
                     static_cast<unsigned long long>(result.deleted),
                     result.errors.empty() ? "" : result.errors.front().message.c_str());
        std::exit(1);
    }
    return seconds;
}

// Every file of `files` whole at `target` (its size, and its first and last bytes those of the
// master), and no file left below `source`.
bool moved_whole(const stdfs::path& master, const stdfs::path& source, const stdfs::path& target,
                 const std::vector<SourceFile>& files) {
    std::vector<char> a(4096), b(4096);
    for (const SourceFile& f : files) {
        std::error_code ec;
        if (stdfs::file_size(target / f.id, ec) != f.size)
            return false;
        for (const std::uint64_t at : {std::uint64_t{0}, f.size - a.size()}) {
            std::ifstream x(master / f.id, std::ios::binary);
            std::ifstream y(target / f.id, std::ios::binary);
            x.seekg(static_cast<std::streamoff>(at));
            y.seekg(static_cast<std::streamoff>(at));
            x.read(a.data(), static_cast<std::streamsize>(a.size()));
            y.read(b.data(), static_cast<std::streamsize>(b.size()));
            if (a != b)
                return false;
        }
    }
    if (!stdfs::exists(source))
        return true;
    for (const auto& e : stdfs::recursive_directory_iterator(source))
        if (!e.is_directory())
            return false;
    return true;
}

int run(const stdfs::path& dir, std::size_t count, int rounds, bool cold, bool check,
        SizeRange range) {
    const stdfs::path master = dir / "master";
    const stdfs::path source = dir / "card";
    const stdfs::path target = dir / "moved";
    const auto files = make_master(master, count, range);
    double mb = 0;
    for (const SourceFile& f : files)
        mb += static_cast<double>(f.size) / 1e6;
    std::printf("set: %zu files of %.1f-%.1f MB, %.0f MB in %s\n", files.size(), range.least / 1e6,
                range.most / 1e6, mb, master.c_str());
    std::fflush(stdout);
    World world(dir / "state");
    Samples ours, peer, ratio;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (round % 2 == 1);
            stdfs::remove_all(target);
            if (!fresh_source(master, source, cold)) {
                std::fprintf(stderr, "the source could not be made\n");
                return 1;
            }
            const double seconds = ours_now ? ours_seconds(world, source, files, target)
                                            : peer_seconds(source, target);
            if (check && !moved_whole(master, source, target, files)) {
                std::fprintf(stderr, "%s: a copy is not whole or a source is left\n",
                             ours_now ? "ours" : "cp -a + sync + rm");
                return 1;
            }
            (ours_now ? ours : peer).add(seconds);
        }
        ratio.add(ours.values.back() / std::max(peer.values.back(), 1e-9));
        std::printf(
            "  round %d (%s first): ours %6.2f s   cp -a + sync + rm %6.2f s   ratio %.2f\n",
            round + 1, round % 2 == 1 ? "ours" : "peer", ours.values.back(), peer.values.back(),
            ratio.values.back());
        std::fflush(stdout);
    }
    const double max_ratio = *std::max_element(ratio.values.begin(), ratio.values.end());
    std::printf(
        "drive copy with deletion, %s, %d rounds: ours median %.2f s (%.0f MB/s), cp -a + sync + "
        "rm median %.2f s; time ratio min %.2fx median %.2fx max %.2fx (goal <= 1.20x)\n",
        cold ? "cold" : "warm", rounds, ours.median(), mb / ours.median(), peer.median(),
        ratio.min(), ratio.median(), max_ratio);
    stdfs::remove_all(source);
    stdfs::remove_all(target);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    std::filesystem::path dir;
    std::size_t files = 20000;
    int rounds = 5;
    qvx::bench::SizeRange range;
    bool cold = false;
    bool check = true;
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
        else if (arg == "--cache")
            cold = std::string(argv[i + 1]) == "cold";
        else if (arg == "--check")
            check = std::atoi(argv[i + 1]) != 0;
    }
    if (dir.empty() || files == 0) {
        std::fprintf(stderr,
                     "usage: %s --dir <folder> [--files N] [--rounds N] [--cache warm|cold] "
                     "[--sizes phone]\n",
                     argv[0]);
        return 2;
    }
    return qvx::bench::run(std::filesystem::absolute(dir), files, rounds, cold, check, range);
}
