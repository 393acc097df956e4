// A drive copy with "delete after" (a move of a card's photos to a disk) against `cp -a`,
// `sync -f` on the destination and `rm -r` on the same files in the same rounds: 20,000 files of
// 50-500 KB by default, 500 to a folder, on the disk of the scratch folder. Ours is the job as
// the product runs it: it plans its targets (what is already there), copies every file through a
// temporary, makes each batch durable, names it, and deletes each source once its copy is proved
// its own. The peer copies, flushes the destination's file system and removes the source tree.
// Before each side's run the source is made afresh from a master set (a plain copy, flushed, not
// timed), so both sides read the same files and free the same blocks; with `--cache cold` every
// cache is dropped after that, before each side. With `--card fat32|exfat` the source is a FUSE
// FAT32 or exFAT card (an image on a loop device, see platform/testing/fuse_volume.hpp). With
// `--mode again` the move is made again: before each side the destination already holds a copy
// of every file with its times (made untimed), ours finds each one there, compares it and lets
// its source go, and the peer is `rsync -a --checksum --remove-source-files` (then `sync -f`).
// Rounds alternate which side goes first; the time ratio (ours / peer) is given as its minimum,
// median and maximum (goal: 1.2 or less), and every round checks that each side's copies are
// whole and that no source is left.
//
// Usage: drive_move_bench --dir <scratch folder on the disk to measure> [--files N]
//        [--rounds N, default 5] [--cache warm|cold, default warm] [--card none|fat32|exfat]
//        [--mode first|again, default first] [--sizes phone]
//        [--check 0: leave out the check of each side's files, to count a run's system calls]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/external/copy_job.hpp"
#include "app/shell/state.hpp"
#include "bench/rounds.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/fuse_volume.hpp"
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
    // A larger set made before leaves files this one does not move: they go.
    std::set<stdfs::path> wanted;
    for (const SourceFile& f : files)
        wanted.insert(root / f.id);
    std::vector<stdfs::path> extra;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !wanted.contains(e.path()))
            extra.push_back(e.path());
    for (const stdfs::path& p : extra)
        stdfs::remove(p);
    return files;
}

// How one run is set up: where the source lies, how warm the caches are, and whether the
// destination holds every file already (a move made again).
struct Setup {
    bool cold = false;
    bool on_card = false;
    bool again = false;
};

void drop_caches() {
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3" << std::flush;
}

// The source of one run: the master copied afresh (onto a card without owners: times kept, not
// owners) and, for a move made again, the destination holding a copy of each file with its
// times; all flushed, then, with `cold`, every cache dropped. False when a copy failed.
bool fresh_source(const stdfs::path& master, const stdfs::path& source, const stdfs::path& target,
                  const Setup& setup) {
    stdfs::remove_all(source);
    stdfs::remove_all(target);
    const std::vector<std::string> copy =
        setup.on_card ? std::vector<std::string>{"cp", "-r", "--preserve=timestamps",
                                                 master.string(), source.string()}
                      : std::vector<std::string>{"cp", "-a", master.string(), source.string()};
    if (run_program(copy) != 0)
        return false;
    if (setup.again && run_program({"cp", "-a", master.string(), target.string()}) != 0)
        return false;
    ::sync();
    if (setup.cold)
        drop_caches();
    return true;
}

double peer_seconds(const stdfs::path& source, const stdfs::path& target, const Setup& setup) {
    const auto start = Clock::now();
    if (setup.again) {
        if (run_program({"rsync", "-a", "--checksum", "--remove-source-files",
                         source.string() + "/", target.string() + "/"}) != 0 ||
            run_program({"sync", "-f", target.string()}) != 0) {
            std::fprintf(stderr, "rsync or sync -f failed\n");
            std::exit(1);
        }
        return seconds_since(start);
    }
    if (run_program({"cp", "-a", source.string(), target.string()}) != 0 ||
        run_program({"sync", "-f", target.string()}) != 0 ||
        run_program({"rm", "-r", source.string()}) != 0) {
        std::fprintf(stderr, "cp -a, sync -f or rm failed\n");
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
                    const stdfs::path& target, bool again) {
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
    const std::size_t copied = again ? result.already_copied_files.size() : result.copied;
    if ((again && result.copied != 0) || copied != files.size() || result.deleted != files.size()) {
        std::fprintf(stderr, "drive copy: %llu of %zu copied, %llu deleted: %s\n",
                     static_cast<unsigned long long>(copied), files.size(),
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
        if (stdfs::file_size(target / f.id, ec) != f.size) {
            std::fprintf(stderr, "not whole: %s\n", f.id.c_str());
            return false;
        }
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
        if (!e.is_directory()) {
            std::fprintf(stderr, "left in the source: %s\n", e.path().c_str());
            return false;
        }
    return true;
}

int run(const stdfs::path& dir, std::size_t count, int rounds, Setup setup,
        std::optional<testing_support::FuseFs> card, bool check, SizeRange range) {
    const stdfs::path master = dir / "master";
    const stdfs::path target = dir / "moved";
    const auto files = make_master(master, count, range);
    double mb = 0;
    for (const SourceFile& f : files)
        mb += static_cast<double>(f.size) / 1e6;
    std::printf("set: %zu files of %.1f-%.1f MB, %.0f MB in %s\n", files.size(), range.least / 1e6,
                range.most / 1e6, mb, master.c_str());
    // The card: an image with room for the set and its folders, in the scratch folder.
    std::unique_ptr<testing_support::FuseVolume> volume;
    stdfs::path source = dir / "card";
    if (card) {
        ::setenv("QVX_TEST_TMPDIR", (dir / "volumes").c_str(), 1);
        auto mounted = testing_support::FuseVolume::mount(
            *card, static_cast<unsigned>(mb * 1.15) + 64 + static_cast<unsigned>(count / 100));
        if (!mounted) {
            std::fprintf(stderr, "no card: %s\n", mounted.error().c_str());
            return 1;
        }
        volume = std::move(*mounted);
        source = volume->path() / "card";
        setup.on_card = true;
        std::printf("source: a FUSE %s card at %s\n", volume->name(), volume->path().c_str());
    }
    std::fflush(stdout);
    World world(dir / "state");
    Samples ours, peer, ratio;
    const char* peer_name =
        setup.again ? "rsync -a --checksum --remove-source-files" : "cp -a + sync -f + rm";
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (round % 2 == 1);
            if (!fresh_source(master, source, target, setup)) {
                std::fprintf(stderr, "the source could not be made\n");
                return 1;
            }
            const double seconds = ours_now
                                       ? ours_seconds(world, source, files, target, setup.again)
                                       : peer_seconds(source, target, setup);
            if (check && !moved_whole(master, source, target, files)) {
                std::fprintf(stderr, "%s: a copy is not whole or a source is left\n",
                             ours_now ? "ours" : peer_name);
                return 1;
            }
            (ours_now ? ours : peer).add(seconds);
        }
        ratio.add(ours.values.back() / std::max(peer.values.back(), 1e-9));
        std::printf("  round %d (%s first): ours %6.2f s   %s %6.2f s   ratio %.2f\n", round + 1,
                    round % 2 == 1 ? "ours" : "peer", ours.values.back(), peer_name,
                    peer.values.back(), ratio.values.back());
        std::fflush(stdout);
    }
    const double max_ratio = *std::max_element(ratio.values.begin(), ratio.values.end());
    std::printf(
        "drive move%s, %s, from %s, %d rounds: ours median %.2f s (%.0f MB/s), %s median %.2f s; "
        "time ratio min %.2fx median %.2fx max %.2fx (goal <= 1.20x)\n",
        setup.again ? " made again" : "", setup.cold ? "cold" : "warm",
        volume ? volume->name() : "the same disk", rounds, ours.median(), mb / ours.median(),
        peer_name, peer.median(), ratio.min(), ratio.median(), max_ratio);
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
    qvx::bench::Setup setup;
    std::optional<qvx::testing_support::FuseFs> card;
    bool check = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--dir")
            dir = value;
        else if (arg == "--files")
            files = std::strtoull(value.c_str(), nullptr, 10);
        else if (arg == "--sizes" && value == "phone")
            range = {2'000'000, 8'000'000};
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--cache")
            setup.cold = value == "cold";
        else if (arg == "--mode")
            setup.again = value == "again";
        else if (arg == "--card" && value == "fat32")
            card = qvx::testing_support::FuseFs::fat32;
        else if (arg == "--card" && value == "exfat")
            card = qvx::testing_support::FuseFs::exfat;
        else if (arg == "--check")
            check = std::atoi(value.c_str()) != 0;
    }
    if (dir.empty() || files == 0) {
        std::fprintf(stderr,
                     "usage: %s --dir <folder> [--files N] [--rounds N] [--cache warm|cold] "
                     "[--card none|fat32|exfat] [--mode first|again] [--sizes phone]\n",
                     argv[0]);
        return 2;
    }
    return qvx::bench::run(std::filesystem::absolute(dir), files, rounds, setup, card, check,
                           range);
}
