// Times the undo of a run that renamed a chain of files (each file took the name of the next,
// the last a name that was free) beside a plain loop of one renameat2 per file that moves the
// same files the same way in the same folder. Rounds alternate between the two, each starting
// from the folder as the run left it, the side that goes first alternating (the files under their
// new names, with the renamed mark as the product writes it, and the run's log); the setting up is
// not timed. Prints the median of each side and the median of the round ratios, and beside a loop
// that also removes each file's mark first, as an undo must.
//
// "--mark off" leaves the files without the renamed mark, as a card that keeps no extended
// attributes does; the undo still asks to remove it from each file.
//
// Usage: undo_chain_bench --dir <folder> [--files N] [--rounds N] [--mark on|off]
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/rename/renamed_stamp.hpp"
#include "bench/bench_support.hpp"
#include "bench/rounds.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/undo.hpp"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::Clock;
using qvx::bench::seconds_since;

std::string name_at(int i) {
    return fmt::format("IMG_{:06}.jpg", i);
}

void rename_or_die(const stdfs::path& dir, const std::string& from, const std::string& to) {
    const auto a = dir / from, b = dir / to;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0) {
        std::perror("rename");
        std::exit(1);
    }
}

// The folder as the run left it: file i (1..n) under name i, which it took from name i-1, with
// the mark on, and the run's log.
qvx::ApplyReport as_the_run_left_it(const stdfs::path& dir, int files, bool marked) {
    qvx::ApplyReport report;
    report.log_path = dir / std::string(qvx::kRenameLogName);
    std::string log(qvx::kRenameLogHeader);
    for (int i = 1; i <= files; ++i) {
        report.renamed_pairs.push_back({name_at(i - 1), name_at(i)});
        log += qvx::log_line("rename", name_at(i - 1), name_at(i));
    }
    if (!qvx::write_log_atomic(report.log_path, log)) {
        std::perror("log");
        std::exit(1);
    }
    const qvx::RenameStamp& marks = qvx::renamed_stamp_service();
    for (int i = 1; marked && i <= files; ++i)
        marks.write_renamed_stamp(dir / name_at(i));
    // The run ended long before its undo: what the setting up left unwritten goes to the disk
    // now, or the undo's first sync to the disk would pay for it.
    ::sync();
    return report;
}

// Back to the run's names: each file to the next name, the last first.
void forward_again(const stdfs::path& dir, int files) {
    for (int i = files; i >= 1; --i)
        rename_or_die(dir, name_at(i - 1), name_at(i));
}

double plain_loop(const stdfs::path& dir, int files) {
    const auto start = Clock::now();
    for (int i = 1; i <= files; ++i)
        rename_or_die(dir, name_at(i), name_at(i - 1));
    return seconds_since(start);
}

// The same loop that also removes each file's mark first, as the undo must: the floor of what
// an undo does per file.
double plain_loop_unmarking(const stdfs::path& dir, int files) {
    const qvx::RenameStamp& marks = qvx::renamed_stamp_service();
    const auto start = Clock::now();
    for (int i = 1; i <= files; ++i) {
        marks.remove_renamed_stamp(dir / name_at(i));
        rename_or_die(dir, name_at(i), name_at(i - 1));
    }
    return seconds_since(start);
}

double undo_of_the_run(const stdfs::path& dir, const qvx::ApplyReport& report) {
    const auto start = Clock::now();
    const auto done = qvx::undo_last_run(dir, report, true, qvx::renamed_stamp_service());
    const double seconds = seconds_since(start);
    if (!done || !done->errors.empty() || done->renames_undone != report.renamed_pairs.size()) {
        std::fprintf(stderr, "undo failed\n");
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    stdfs::path dir;
    int files = 5000;
    int rounds = 15;
    bool marked = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir")
            dir = argv[i + 1];
        else if (arg == "--files")
            files = std::atoi(argv[i + 1]);
        else if (arg == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (arg == "--mark")
            marked = std::string(argv[i + 1]) != "off";
    }
    if (dir.empty() || files < 1 || rounds < 1) {
        std::fprintf(stderr,
                     "usage: undo_chain_bench --dir <folder> [--files N] [--rounds N] "
                     "[--mark on|off]\n");
        return 2;
    }
    std::error_code ec;
    stdfs::remove_all(dir, ec);  // the benchmark's own scratch folder
    stdfs::create_directories(dir);
    for (int i = 1; i <= files; ++i) {
        const int fd = ::open((dir / name_at(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, "photo", 5) != 5) {
            std::perror("create");
            return 1;
        }
        ::close(fd);
    }
    qvx::bench::Samples undo_s, loop_s, ratio, unmark_s, unmark_ratio;
    for (int r = 0; r < rounds; ++r) {
        // Each side runs first in turn, so that neither always meets the folder's caches as the
        // other left them.
        double undo = 0;
        double loop = 0;
        double unmarking = 0;
        const auto run_undo = [&] {
            const qvx::ApplyReport report = as_the_run_left_it(dir, files, marked);
            undo = undo_of_the_run(dir, report);
            forward_again(dir, files);
        };
        const auto run_loops = [&] {
            (void)as_the_run_left_it(dir, files, marked);
            loop = plain_loop(dir, files);
            forward_again(dir, files);
            (void)as_the_run_left_it(dir, files, marked);
            unmarking = plain_loop_unmarking(dir, files);
            forward_again(dir, files);
        };
        if (r % 2 == 0) {
            run_undo();
            run_loops();
        } else {
            run_loops();
            run_undo();
        }
        undo_s.add(undo);
        loop_s.add(loop);
        ratio.add(undo / loop);
        unmark_s.add(unmarking);
        unmark_ratio.add(undo / unmarking);
    }
    std::printf("undo of a chain of %d files (%s): %.1f ms (median of %d rounds)\n", files,
                marked ? "each with the renamed mark, removed by the undo"
                       : "without marks, as on a card that keeps none",
                undo_s.median() * 1000, rounds);
    std::printf("plain loop of %d renames:    %.1f ms\n", files, loop_s.median() * 1000);
    std::printf("ratio undo / loop: %.2fx (median of the round ratios)\n", ratio.median());
    std::printf("loop that also removes each mark: %.1f ms; ratio undo / it: %.2fx\n",
                unmark_s.median() * 1000, unmark_ratio.median());
    stdfs::remove_all(dir, ec);
    return 0;
}
