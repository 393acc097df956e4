// "Delete after" on a full phone: a download with deletion of 200 photos of 2-8 MB out of one
// camera folder of 20,000, and out of one of 500, over libgphoto2's own PTP driver (the virtual
// phone of the tests, an Android phone on a USB-type port), beside the gphoto2 command line on
// the same folder in the same rounds, the order alternating. Ours is the download job's copy
// loop as the product runs it (every file into a temporary, checked, made durable, moved to its
// name, then deleted from the phone once the phone confirms it), on a phone opened and listed
// beforehand, as the user's list was. gphoto2's is its shell on the same phone: it takes one
// photo outside those measured, which makes it list the folder, and once that photo is on the
// disk it is told to get and delete each photo, timed to its exit. Neither side's start-up nor
// listing is counted, and each is timed directly (a whole run less a listing run is lost in the
// listing's own spread at 20,000 files). Both are given per file. Every round checks that each
// side's files landed byte-identical and that the phone deleted exactly those.
//
//   delete_after_bench --dir <scratch folder> [--files N]   (the large folder; 20,000)
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/download/download_loop.hpp"
#include "bench/bench_support.hpp"
#include "bench/passing_host.hpp"
#include "bench/phone_photos.hpp"
#include "bench/phone_session.hpp"
#include "bench/rounds.hpp"
#include "platform/open_files.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::bench {
namespace {

constexpr std::size_t kTaken = 200;
constexpr int kRounds = 3;

// Ours: the phone opened and listed, then the copy loop with deletion over the photos taken.
// Seconds per file, or -1; `flushing` receives the seconds per file spent making each file and
// its name durable before its deletion (from the loop's flush step to its deletion step).
double ours_per_file(std::size_t files, const std::filesystem::path& out, double& flushing) {
    auto phone = open_and_list_phone(files);
    if (!phone)
        return -1;
    std::vector<download::DownloadTask> tasks;
    for (auto& task : phone->tasks)
        if (task.item.folder == "DCIM/Camera" || task.item.folder.ends_with("/DCIM/Camera"))
            if (tasks.size() < kTaken && taken_names(kTaken).contains(task.item.name))
                tasks.push_back(std::move(task));
    if (tasks.size() != kTaken) {
        std::fprintf(stderr, "ours: %zu of the photos to take were listed\n", tasks.size());
        return -1;
    }
    for (auto& task : tasks)
        task.deletable = true;
    PassingHost host;
    download::ProgressEmitter progress(host, 1, &Clock::now);
    download::LoopInput input{
        *phone->session, tasks, out.string(), device::make_cancel_flag(), true, {}};
    double flush_seconds = 0;
    std::optional<Clock::time_point> flush_began;
    input.before_step = [&](download::LoopStep step) {
        if (step == download::LoopStep::flush)
            flush_began = Clock::now();
        else if (step == download::LoopStep::delete_on_device && flush_began)
            flush_seconds += seconds_since(*std::exchange(flush_began, std::nullopt));
    };
    ::sync();
    const auto start = Clock::now();
    const auto result = download::run_download_loop(input, progress);
    const double seconds = seconds_since(start);
    flushing = flush_seconds / static_cast<double>(kTaken);
    for (const auto& outcome : result.outcomes)
        if (outcome.kind != download::OutcomeKind::downloaded ||
            outcome.deletion.kind != download::DeleteKind::deleted) {
            std::fprintf(stderr, "ours: %s not downloaded and deleted\n", outcome.id.c_str());
            return -1;
        }
    return seconds / static_cast<double>(kTaken);
}

struct FolderRounds {
    Samples ours, peer, ratio, flushing;
};

// One side's round on a fresh phone of `files` photos; false when it failed or its files did not
// land and get deleted as they must.
bool one_side(bool ours, std::size_t files, const std::filesystem::path& dir, FolderRounds& r) {
    const auto out = dir / (ours ? "ours" : "peer");
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    vphone::VirtualPhone phone(dir, phone_lines(files));
    double flushing = 0;
    const double per_file =
        ours ? ours_per_file(files, out, flushing) : gphoto2_per_file(out, files, kTaken);
    if (per_file < 0 || !landed_and_deleted(phone, out, kTaken)) {
        std::fprintf(stderr, "%s failed on the folder of %zu\n", ours ? "ours" : "gphoto2", files);
        return false;
    }
    (ours ? r.ours : r.peer).add(per_file);
    if (ours)
        r.flushing.add(flushing);
    std::filesystem::remove_all(out);
    return true;
}

int run(const std::filesystem::path& scratch, std::size_t large) {
    if (!vphone::iolibs()) {
        std::fprintf(stderr, "%s\n", vphone::kNotBuilt);
        return 1;
    }
    fs::raise_open_file_limit();    // as the application does at its start
    std::signal(SIGPIPE, SIG_IGN);  // a gphoto2 shell that ended early is told by its status
    const auto dir = std::filesystem::absolute(scratch);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::size_t sizes[] = {large, 500};
    FolderRounds rounds[2];
    for (int round = 0; round < kRounds; ++round) {
        for (int f = 0; f < 2; ++f) {
            for (int side = 0; side < 2; ++side) {
                const bool ours = (side == 0) == (round % 2 == 0);
                if (!one_side(ours, sizes[f], dir, rounds[f]))
                    return 1;
            }
            auto& r = rounds[f];
            r.ratio.add(r.ours.values.back() / std::max(r.peer.values.back(), 1e-9));
            std::printf("    round %d, folder of %5zu: ours %.4f s a file, gphoto2 %.4f s a file\n",
                        round + 1, sizes[f], r.ours.values.back(), r.peer.values.back());
        }
    }
    std::printf(
        "Download with deletion over libgphoto2's PTP driver (virtual phone, no latency): %zu "
        "photos of 2-8 MB out of one folder, per file, neither side's start-up or listing "
        "counted (%d rounds, order alternating; medians)\n",
        kTaken, kRounds);
    for (int f = 0; f < 2; ++f)
        std::printf(
            "  folder of %5zu: ours %.4f s   gphoto2 --shell get, delete %.4f s   "
            "ratio %.2f%s\n",
            sizes[f], rounds[f].ours.median(), rounds[f].peer.median(), rounds[f].ratio.median(),
            f == 0 ? " (goal <= 1.50)" : "");
    // gphoto2 leaves each photo in the page cache when it deletes the phone's copy; ours waits
    // until the photo and its name are on the disk first, so that a power cut loses nothing.
    for (int f = 0; f < 2; ++f)
        std::printf(
            "  folder of %5zu: of ours, %.4f s a file goes to making the photo and its name "
            "durable before its deletion, which gphoto2 does not do\n",
            sizes[f], rounds[f].flushing.median());
    const double ours_growth = rounds[0].ours.median() / rounds[1].ours.median();
    const double peer_growth = rounds[0].peer.median() / std::max(rounds[1].peer.median(), 1e-9);
    std::printf(
        "  growth of the cost a file from 500 to %zu: ours %.2fx, gphoto2 %.2fx (goal: ours no "
        "more than gphoto2's)\n",
        large, ours_growth, peer_growth);
    std::printf(
        "  every round: each photo landed byte-identical and was deleted from the phone; "
        "no other file was deleted\n");
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    const auto opts = qvx::bench::parse_dir_and_files(argc, argv, "delete_after_bench");
    if (!opts)
        return 2;
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string_view(argv[i]) == "--files";
    return qvx::bench::run(opts->dir, given ? opts->files : 20000);
}
