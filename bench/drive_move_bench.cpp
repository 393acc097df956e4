// A drive copy with "delete after" (a move of a card's photos to a disk) against `cp -a`,
// `sync -f` on the destination and `rm -r` on the same files in the same rounds: 20,000 files of
// 50-500 KB by default, 500 to a folder, on the disk of the scratch folder. Ours is the shipped
// job in `quonderavelix-http`, started on private XDG folders and driven as its page drives a
// drive copy: the source read (`qvx_external_scan` to "qvx://external-done") and listed, then,
// timed, the copy check and the copy start with the answers the page gives (every file, keeping
// the sub-folders, "delete after" on) to "qvx://external-copy-done". The job plans its targets
// (what is already there), copies every file through a temporary, makes each batch durable,
// names it, and deletes each source once its copy is proved its own. The host's CPU time over
// the timed span is read from its own counters. The peer copies, flushes the destination's file
// system and removes the source tree; its CPU time is its programs' own.
// Before each side's run the source is made afresh from a master set (a plain copy, flushed, not
// timed), so both sides read the same files and free the same blocks; with `--cache cold` every
// cache is dropped after that (for ours, after the host has read the source, as the user's list
// was on screen before the copy), before each side. With `--card fat32|exfat` the source is a
// FUSE FAT32 or exFAT card (an image on a loop device, see platform/testing/fuse_volume.hpp),
// filled once; before each side its image is put back and the card put in again.
// With `--mode again` the move is made again: before each side the destination already holds a
// copy of every file with its times (made untimed), ours finds each one there, compares it and
// lets its source go, and the peer is `rsync -a --checksum --remove-source-files` (then
// `sync -f`). Rounds alternate which side goes first; the time ratio (ours / peer) is given as
// its minimum, median and maximum (goal: 1.2 or less), with the machine's load at each round,
// and every round checks that each side's copies are whole and that no source is left.
//
// Usage: drive_move_bench --dir <scratch folder on the disk to measure> --host <quonderavelix-http>
//        [--files N] [--rounds N, default 5] [--cache warm|cold, default warm]
//        [--card none|fat32|exfat] [--mode first|again, default first] [--sizes phone]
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

#include "bench/host_session.hpp"
#include "bench/rounds.hpp"
#include "platform/testing/fuse_volume.hpp"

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
    bool again = false;
};

void drop_caches() {
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3" << std::flush;
}

// The card as it is once the master has been copied onto it. A copy through a FUSE FAT driver
// takes many minutes for 2,000 files, so the card is filled once, its image kept, and before
// each run that image is written back while the card is out, then the card is put in again: the
// same files and times as a fresh fill, read by a driver started afresh.
class FilledCard {
  public:
    explicit FilledCard(testing_support::FuseVolume& volume, stdfs::path kept)
        : volume_(volume),
          image_(volume.path().parent_path() / "volume.img"),
          kept_(std::move(kept)) {}

    ~FilledCard() {
        std::error_code ec;
        stdfs::remove(kept_, ec);
    }

    // The card holding the master at `source`; false after saying why.
    bool refill(const stdfs::path& master, const stdfs::path& source) {
        if (!filled_) {
            stdfs::remove_all(source);
            if (run_program(
                    {"cp", "-r", "--preserve=timestamps", master.string(), source.string()}) != 0)
                return said("the master could not be copied onto the card");
            ::sync();
        }
        if (const std::string why = volume_.unmount(); !why.empty())
            return said(why);
        if (!filled_) {
            if (run_program({"cp", "--sparse=always", image_.string(), kept_.string()}) != 0)
                return said("the card's image could not be kept");
            filled_ = true;
        } else if (run_program({"dd", "if=" + kept_.string(), "of=" + device().string(), "bs=4M",
                                "conv=notrunc,fsync", "status=none"}) != 0) {
            return said("the card's image could not be written back");
        }
        if (const std::string why = volume_.remount(); !why.empty())
            return said(why);
        return stdfs::is_directory(source);
    }

  private:
    static bool said(const std::string& why) {
        std::fprintf(stderr, "card: %s\n", why.c_str());
        return false;
    }

    // Where the driver reads the card: a loop device on the image (exFAT), written through so
    // that its cache holds no old block, or the image itself (FAT32).
    stdfs::path device() const {
        std::error_code ec;
        const stdfs::path image = stdfs::canonical(image_, ec);
        for (const auto& e : stdfs::directory_iterator("/sys/block", ec)) {
            std::ifstream backing(e.path() / "loop" / "backing_file");
            std::string file;
            if (std::getline(backing, file) && file == image.string())
                return stdfs::path("/dev") / e.path().filename();
        }
        return image_;
    }

    testing_support::FuseVolume& volume_;
    stdfs::path image_;
    stdfs::path kept_;
    bool filled_ = false;
};

// The source of one run: the master copied afresh (the card's kept image put back) and, for a
// move made again, the destination holding a copy of each file with its times. False when a copy
// failed.
bool fresh_source(const stdfs::path& master, const stdfs::path& source, const stdfs::path& target,
                  const Setup& setup, FilledCard* card) {
    stdfs::remove_all(target);
    if (card) {
        if (!card->refill(master, source))
            return false;
    } else {
        stdfs::remove_all(source);
        if (run_program({"cp", "-a", master.string(), source.string()}) != 0)
            return false;
    }
    return !setup.again || run_program({"cp", "-a", master.string(), target.string()}) == 0;
}

// Everything flushed, then, with `cold`, every cache dropped: right before a side is timed.
void settle(const Setup& setup) {
    ::sync();
    if (setup.cold)
        drop_caches();
}

// One side's run: wall seconds and CPU seconds (the peer's programs, or the host's process).
struct SideRun {
    double seconds = 0;
    double cpu = 0;
};

// Nothing, after saying why on standard error: a failed side ends the run, with the host and the
// card let go on the way out.
std::nullopt_t failed(const char* side, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", side, what.c_str());
    return std::nullopt;
}

std::optional<SideRun> peer_run(const stdfs::path& source, const stdfs::path& target,
                                const Setup& setup) {
    settle(setup);
    SideRun run;
    const auto step = [&run](const std::vector<std::string>& args) {
        double cpu = 0;
        const bool ok = run_program(args, {}, false, nullptr, &cpu) == 0;
        run.cpu += cpu;
        return ok;
    };
    const auto start = Clock::now();
    if (setup.again) {
        if (!step({"rsync", "-a", "--checksum", "--remove-source-files", source.string() + "/",
                   target.string() + "/"}) ||
            !step({"sync", "-f", target.string()}))
            return failed("peer", "rsync or sync -f failed");
        run.seconds = seconds_since(start);
        return run;
    }
    if (!step({"cp", "-a", source.string(), target.string()}) ||
        !step({"sync", "-f", target.string()}) || !step({"rm", "-r", source.string()}))
        return failed("peer", "cp -a, sync -f or rm failed");
    run.seconds = seconds_since(start);
    return run;
}

using Json = HostSession::Json;

std::string fmt_count(const char* what, std::size_t got, std::size_t wanted) {
    return std::string(what) + ": " + std::to_string(got) + " of " + std::to_string(wanted);
}

// Ours: the host started on fresh XDG folders under `home`, the source read and listed as the
// page reads it, then the copy check and the copy start timed to the copy's end event.
std::optional<SideRun> ours_run(const std::string& program, const stdfs::path& home,
                                const stdfs::path& source, const std::vector<SourceFile>& files,
                                const stdfs::path& target, const Setup& setup) {
    constexpr auto kLimit = std::chrono::seconds(3600);
    stdfs::remove_all(home);
    auto app = HostSession::start(program, {}, home);
    if (!app)
        return failed("ours", "the host did not start");
    if (!app->invoke("qvx_external_scan", {{"source", source.string()}}))
        return failed("ours", "the source could not be read");
    const auto listed = app->wait_event("qvx://external-done", kLimit);
    if (!listed || (*listed)["cancelled"].get<bool>() || !(*listed)["error"].is_null())
        return failed("ours", "the source's reading ended " +
                                  (listed ? listed->dump() : "without its event"));
    const auto items = app->invoke("qvx_external_items", Json::object(), kLimit);
    if (!items)
        return failed("ours", "no list of the source");
    // Every file starts ticked on a drive's list.
    Json ids = Json::array();
    for (const Json& item : (*items)["items"])
        ids.push_back(item["id"]);
    if (ids.size() != files.size())
        return failed("ours", fmt_count("files listed", ids.size(), files.size()));
    // Files in sub-folders: the page asks for the layout, and the folders are kept.
    const Json layout = {{"type", "mirrorSource"}};
    // The user picks a folder that is there (the peer's `cp -a` makes its own).
    stdfs::create_directories(target);
    settle(setup);
    const auto before = process_counters(app->pid());
    const auto start = Clock::now();
    const auto check =
        app->invoke("qvx_external_check",
                    {{"ids", ids}, {"destination", target.string()}, {"layout", layout}}, kLimit);
    if (!check)
        return failed("ours", "the copy check failed");
    // A clash, a file the destination cannot hold or no room would stop the page at a screen of
    // its own: none of them is part of this move.
    if ((*check)["insideSource"].get<bool>() || !(*check)["fits"].get<bool>() ||
        !(*check)["duplicates"].empty() || !(*check).value("warnings", Json::array()).empty())
        return failed("ours", "the copy check stops the copy: " + check->dump().substr(0, 400));
    const std::size_t already = (*check).value("alreadyCopied", Json::array()).size();
    if (already != (setup.again ? files.size() : 0))
        return failed("ours", fmt_count("files found already copied by the check", already,
                                        setup.again ? files.size() : 0));
    if (!app->invoke("qvx_external_copy", {{"ids", ids},
                                           {"destination", target.string()},
                                           {"layout", layout},
                                           {"deleteAfter", true}}))
        return failed("ours", "the copy did not start");
    const auto done = app->wait_event("qvx://external-copy-done", kLimit);
    SideRun run;
    run.seconds = seconds_since(start);
    const auto after = process_counters(app->pid());
    if (!done)
        return failed("ours", "no end of the copy");
    if (before && after)
        run.cpu = after->cpu - before->cpu;
    const Json& result = (*done)["result"];
    const std::size_t copied =
        setup.again ? result["alreadyCopiedFiles"].size() : result["copied"].get<std::size_t>();
    const auto deleted = result["deleted"].get<std::size_t>();
    if ((setup.again && result["copied"].get<std::size_t>() != 0) || copied != files.size() ||
        deleted != files.size() || result["failed"].get<std::size_t>() != 0)
        return failed("ours", fmt_count("copied", copied, files.size()) + ", " +
                                  std::to_string(deleted) +
                                  " deleted: " + result["errors"].dump().substr(0, 400));
    return run;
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

// The machine's load over the last minute.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

int run(const stdfs::path& dir, const std::string& program, std::size_t count, int rounds,
        Setup setup, std::optional<testing_support::FuseFs> card, bool check, SizeRange range) {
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
    std::optional<FilledCard> filled;  // let go before the volume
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
        filled.emplace(*volume, dir / "card.img");
        std::printf("source: a FUSE %s card at %s\n", volume->name(), volume->path().c_str());
    }
    std::printf("ours: %s, driven as its page drives a drive copy\n", program.c_str());
    std::fflush(stdout);
    Samples ours, peer, ratio, ours_cpu, peer_cpu, load;
    const char* peer_name =
        setup.again ? "rsync -a --checksum --remove-source-files" : "cp -a + sync -f + rm";
    for (int round = 0; round < rounds; ++round) {
        load.add(load_average());
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (round % 2 == 1);
            if (!fresh_source(master, source, target, setup, filled ? &*filled : nullptr)) {
                std::fprintf(stderr, "the source could not be made\n");
                return 1;
            }
            const auto r = ours_now
                               ? ours_run(program, dir / "host-home", source, files, target, setup)
                               : peer_run(source, target, setup);
            if (!r)
                return 1;
            if (check && !moved_whole(master, source, target, files)) {
                std::fprintf(stderr, "%s: a copy is not whole or a source is left\n",
                             ours_now ? "ours" : peer_name);
                return 1;
            }
            (ours_now ? ours : peer).add(r->seconds);
            (ours_now ? ours_cpu : peer_cpu).add(r->cpu);
        }
        ratio.add(ours.values.back() / std::max(peer.values.back(), 1e-9));
        std::printf(
            "  round %d (%s first, load %.1f): ours %6.2f s (CPU %.2f s)   %s %6.2f s "
            "(CPU %.2f s)   ratio %.2f\n",
            round + 1, round % 2 == 1 ? "ours" : "peer", load.values.back(), ours.values.back(),
            ours_cpu.values.back(), peer_name, peer.values.back(), peer_cpu.values.back(),
            ratio.values.back());
        std::fflush(stdout);
    }
    const double max_ratio = *std::max_element(ratio.values.begin(), ratio.values.end());
    std::printf(
        "drive move%s, %s, from %s, %d rounds (load %.1f-%.1f): ours median %.2f s (%.0f MB/s, "
        "host CPU %.2f s), %s median %.2f s (CPU %.2f s); time ratio min %.2fx median %.2fx max "
        "%.2fx (goal <= 1.20x)\n",
        setup.again ? " made again" : "", setup.cold ? "cold" : "warm",
        volume ? volume->name() : "the same disk", rounds, load.min(),
        *std::max_element(load.values.begin(), load.values.end()), ours.median(),
        mb / ours.median(), ours_cpu.median(), peer_name, peer.median(), peer_cpu.median(),
        ratio.min(), ratio.median(), max_ratio);
    stdfs::remove_all(source);
    stdfs::remove_all(target);
    stdfs::remove_all(dir / "host-home");
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    std::filesystem::path dir;
    std::string host;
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
        else if (arg == "--host")
            host = value;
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
    if (dir.empty() || host.empty() || files == 0) {
        std::fprintf(stderr,
                     "usage: %s --dir <folder> --host <quonderavelix-http> [--files N] "
                     "[--rounds N] [--cache warm|cold] "
                     "[--card none|fat32|exfat] [--mode first|again] [--sizes phone]\n",
                     argv[0]);
        return 2;
    }
    return qvx::bench::run(std::filesystem::absolute(dir), std::filesystem::absolute(host).string(),
                           files, rounds, setup, card, check, range);
}
