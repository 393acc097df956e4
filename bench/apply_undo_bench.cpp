// Times apply_plan followed by undo_last_run on generated folders (every file renamed into a
// date sub-folder "YYYY/MM/DD/"), with the renamed mark written and removed as the product does,
// against the floor measured in the same run on the same folder: a bare loop of one renameat2
// per file and direction (into the date folder, creating each folder once; back again, removing
// the emptied folders). Each side runs several rounds, interleaved, and the best time of each
// counts. Prints the times and the ratios, and the time of the recovery walk over the renamed
// tree beside find(1) looking for the same names.
//
// Usage: apply_undo_bench --dir <folder> [--files N ...] [--rounds N]
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/rename/renamed_stamp.hpp"
#include "bench/bench_support.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/undo.hpp"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::Clock;
using qvx::bench::seconds_since;

std::vector<qvx::RenamePair> make_folder(const stdfs::path& dir, int files) {
    std::error_code ec;
    stdfs::remove_all(dir, ec);  // the benchmark's own scratch folder
    stdfs::create_directories(dir);
    std::vector<qvx::RenamePair> renames;
    renames.reserve(files);
    for (int i = 0; i < files; ++i) {
        const std::string old_name = fmt::format("IMG_{:06}.JPG", i);
        const int fd = ::open((dir / old_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror("create");
            std::exit(1);
        }
        ::close(fd);
        // About 30 files a day over a few years.
        const int day = i / 30;
        const int year = 2020 + day / 336, month = 1 + (day / 28) % 12, dom = 1 + day % 28;
        renames.push_back({old_name, fmt::format("{:04}/{:02}/{:02}/{:04}{:02}{:02}_{:06}.jpg",
                                                 year, month, dom, year, month, dom, i % 30)});
    }
    return renames;
}

std::string parent_of(const std::string& name) {
    return name.substr(0, name.rfind('/'));
}

double floor_apply(const stdfs::path& dir, const std::vector<qvx::RenamePair>& renames) {
    const auto start = Clock::now();
    std::set<std::string> made;
    for (const auto& p : renames) {
        const std::string parent = parent_of(p.new_name);
        if (made.insert(parent).second)
            stdfs::create_directories(dir / parent);
        const auto from = dir / p.old_name, to = dir / p.new_name;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
            std::perror("floor apply");
    }
    return seconds_since(start);
}

double floor_undo(const stdfs::path& dir, const std::vector<qvx::RenamePair>& renames) {
    const auto start = Clock::now();
    std::set<std::string> folders;
    for (const auto& p : renames) {
        const auto from = dir / p.new_name, to = dir / p.old_name;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
            std::perror("floor undo");
        for (auto s = p.new_name.find('/'); s != std::string::npos; s = p.new_name.find('/', s + 1))
            folders.insert(p.new_name.substr(0, s));
    }
    std::vector<std::string> ordered(folders.rbegin(), folders.rend());  // children first
    for (const auto& f : ordered)
        ::rmdir((dir / f).c_str());
    return seconds_since(start);
}

void bench(const stdfs::path& dir, int files, int rounds) {
    const auto renames = make_folder(dir, files);
    qvx::ScanResult lists;
    lists.renames = renames;
    // As after the product's default scan, which leaves marked files out.
    qvx::ApplyOptions options;
    options.sources_unmarked = true;
    const qvx::RenameStamp& marks = qvx::renamed_stamp_service();
    const qvx::ApplyServices services{marks, nullptr, {}};

    double best_apply = 1e9, best_undo = 1e9, best_floor_apply = 1e9, best_floor_undo = 1e9;
    double best_recovery = 1e9, best_find = 1e9;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const auto report = qvx::apply_plan(dir, lists, options, services);
        best_apply = std::min(best_apply, seconds_since(start));
        if (!report.errors.empty()) {
            fmt::print(stderr, "apply: {} errors\n", report.errors.size());
            std::exit(1);
        }
        // The recovery walk that every folder open makes, over the renamed tree (nothing to
        // recover), against find(1) looking for the same names.
        start = Clock::now();
        const auto recovered = qvx::recover_interrupted_renames(dir);
        best_recovery = std::min(best_recovery, seconds_since(start));
        if (!recovered.recovered.empty() || !recovered.recovery_failed.empty())
            std::exit(1);
        const std::string find_cmd =
            fmt::format("find '{}' -name '.tmp_rename_*' -print >/dev/null", dir.string());
        start = Clock::now();
        if (std::system(find_cmd.c_str()) != 0)
            std::exit(1);
        best_find = std::min(best_find, seconds_since(start));

        start = Clock::now();
        const auto undone = qvx::undo_last_run(dir, report, true, marks).value();
        best_undo = std::min(best_undo, seconds_since(start));
        if (!undone.errors.empty() || undone.renames_undone != renames.size()) {
            fmt::print(stderr, "undo: {} errors\n", undone.errors.size());
            std::exit(1);
        }
        ::unlink((dir / "_rename_log.csv").c_str());

        best_floor_apply = std::min(best_floor_apply, floor_apply(dir, renames));
        best_floor_undo = std::min(best_floor_undo, floor_undo(dir, renames));
    }
    fmt::print("{:>7} files, mark on; floor: one renameat2 per file and direction\n", files);
    fmt::print("{:>7} files  apply {:8.1f} ms  floor {:8.1f} ms  ratio {:.2f}\n", files,
               best_apply * 1e3, best_floor_apply * 1e3, best_apply / best_floor_apply);
    fmt::print("{:>7} files  undo  {:8.1f} ms  floor {:8.1f} ms  ratio {:.2f}\n", files,
               best_undo * 1e3, best_floor_undo * 1e3, best_undo / best_floor_undo);
    fmt::print("{:>7} files  both  {:8.1f} ms  floor {:8.1f} ms  ratio {:.2f}  (goal: within 2)\n",
               files, (best_apply + best_undo) * 1e3, (best_floor_apply + best_floor_undo) * 1e3,
               (best_apply + best_undo) / (best_floor_apply + best_floor_undo));
    fmt::print("{:>7} files  recovery walk {:6.1f} ms  find {:6.1f} ms  ratio {:.2f}\n", files,
               best_recovery * 1e3, best_find * 1e3, best_recovery / best_find);
    std::error_code ec;
    stdfs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
    stdfs::path dir;
    std::vector<int> sizes;
    int rounds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir")
            dir = argv[i + 1];
        else if (arg == "--files")
            sizes.push_back(std::atoi(argv[i + 1]));
        else if (arg == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }
    if (dir.empty()) {
        fmt::print(stderr, "usage: apply_undo_bench --dir <folder> [--files N ...] [--rounds N]\n");
        return 2;
    }
    if (sizes.empty())
        sizes = {10000, 100000};
    for (const int n : sizes)
        bench(dir / fmt::format("n{}", n), n, rounds > 0 ? rounds : n >= 50000 ? 3 : 5);
    return 0;
}
