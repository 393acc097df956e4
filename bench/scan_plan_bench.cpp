// Times scan_folder + build_rename_plan + find_collisions over a generated folder of camera
// files (Live Photo pairs, bursts, edits, single shots, videos, documents) against a floor
// measured the same way in the same run: a bare walk that lists the folder, stats each file,
// reads the header bytes a date needs and makes one lstat per target name. Caches are warm;
// each side runs several times, interleaved, and the best time of each counts. Prints both
// times, their ratio and the process's peak memory.
//
// Usage: scan_plan_bench --dir <folder> [--files N]
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/plan.hpp"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::Clock;
using qvx::bench::NoMarks;
using qvx::bench::seconds_since;

constexpr std::size_t kHeaderBytes = 64;
constexpr char kMagic[4] = {'Q', 'V', 'X', 'B'};
constexpr int kRounds = 5;
// Changes whenever the generated folder changes, so an old folder is made again.
constexpr int kLayoutVersion = 2;

// The header bytes a date needs: the benchmark's files carry their capture second after a
// 4-byte tag, standing in for the EXIF or movie-header read of a real date service.
std::optional<std::int64_t> read_header_date(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 12 || std::memcmp(buf, kMagic, 4) != 0)
        return std::nullopt;
    std::int64_t secs = 0;
    std::memcpy(&secs, buf + 4, sizeof secs);
    return secs;
}

class HeaderDates : public qvx::DateService {
  public:
    std::optional<qvx::DateTime> read_date_with_progress(const stdfs::path& path) override {
        ++done_;
        const auto secs = read_header_date(path.c_str());
        if (!secs)
            return std::nullopt;
        return qvx::DateTime::from_unix(*secs);
    }
    std::optional<qvx::DateTime> file_modified_local(const stdfs::path& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        return qvx::DateTime::from_unix(st.st_mtim.tv_sec,
                                        static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    }

  private:
    std::uint64_t done_ = 0;
};

void write_file(const stdfs::path& path, std::int64_t secs) {
    char buf[kHeaderBytes] = {};
    std::memcpy(buf, kMagic, 4);
    std::memcpy(buf + 4, &secs, sizeof secs);
    std::ofstream out(path, std::ios::binary);
    out.write(buf, sizeof buf);
}

// Fills `dir` with `count` files in shots of one second each, cycling through the kinds of
// shots a phone produces. Reuses a folder generated before with the same count.
void generate(const stdfs::path& dir, std::size_t count) {
    const stdfs::path marker = dir / ".generated";
    const std::string stamp = fmt::format("{} {}", kLayoutVersion, count);
    {
        std::ifstream in(marker);
        std::string have;
        if (std::getline(in, have) && have == stamp)
            return;
    }
    std::error_code ec;
    stdfs::remove_all(dir, ec);  // our own generated data
    stdfs::create_directories(dir);
    std::int64_t secs = 1'700'000'000;
    std::size_t made = 0;
    unsigned shot = 1;
    auto file = [&](const std::string& name) {
        if (made < count) {
            write_file(dir / name, secs);
            ++made;
        }
    };
    for (unsigned cycle = 0; made < count; ++cycle) {
        const std::string n = fmt::format("{:04}", shot);
        switch (cycle % 20) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:  // Live Photos
                file("IMG_" + n + ".HEIC");
                file("IMG_" + n + ".MOV");
                break;
            case 8:
            case 9:
            case 10:
            case 11:  // bursts of five in one second
                for (int b = 0; b < 5; ++b)
                    file(fmt::format("IMG_{:04}.JPG", shot + b));
                shot += 4;
                break;
            case 12:
            case 13:  // edited Live Photos
                file("IMG_" + n + ".HEIC");
                file("IMG_E" + n + ".HEIC");
                file("IMG_" + n + ".MOV");
                file("IMG_E" + n + ".MOV");
                file("IMG_" + n + ".AAE");
                break;
            case 14:
            case 15:
            case 16:
            case 17:
                file("IMG_" + n + ".JPG");
                break;
            case 18:
                file("IMG_" + n + ".MP4");
                break;
            default:
                file(fmt::format("Scan {}.pdf", cycle));
                break;
        }
        ++shot;
        secs += 7;
        if (shot % 1000 == 0)
            secs += 86400;  // the next day
    }
    std::ofstream(marker) << stamp << "\n";
}

// The floor: list, stat each file, read its header, one lstat per target name.
std::size_t bare_walk(const stdfs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    ::closedir(d);
    std::size_t dated = 0;
    std::string path;
    struct stat st {};
    for (const std::string& name : names) {
        path = dir.native() + "/" + name;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (read_header_date(path.c_str()))
            ++dated;
        path += "~";
        ::lstat(path.c_str(), &st);
    }
    return dated;
}

struct EngineCounts {
    std::size_t renames = 0, junk = 0, collisions = 0, duplicates = 0;
};

EngineCounts engine(const stdfs::path& dir) {
    HeaderDates dates;
    NoMarks marks;
    qvx::ScanOptions options;
    options.kinds = qvx::kind_bits::all;
    const qvx::ScanResult scan = qvx::scan_folder(dir, options, dates, marks);
    qvx::PlanOptions plan_options;
    plan_options.convert_heic = true;
    plan_options.organization = qvx::OrganizationMode::by_year_month;
    const qvx::RenamePlan plan = qvx::build_rename_plan(scan, {}, plan_options);
    const auto dups = qvx::find_collisions(dir, plan.renames);
    return {plan.renames.size(), plan.junk.size(), scan.collisions, dups.size()};
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = qvx::bench::parse_dir_and_files(argc, argv, "scan_plan_bench");
    if (!args)
        return 2;
    const stdfs::path& dir = args->dir;
    const std::size_t files = args->files;
    generate(dir, files);
    bare_walk(dir);  // warm the caches
    engine(dir);

    double best_floor = 1e9, best_engine = 1e9;
    EngineCounts counts;
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        bare_walk(dir);
        best_floor = std::min(best_floor, seconds_since(t0));
        t0 = Clock::now();
        counts = engine(dir);
        best_engine = std::min(best_engine, seconds_since(t0));
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    fmt::print(
        "scan+plan over {} files: {} renames, {} set aside, {} same-second groups, "
        "{} clashes\n",
        files, counts.renames, counts.junk, counts.collisions, counts.duplicates);
    fmt::print("floor (list, stat, header read, lstat): {:.3f} s\n", best_floor);
    fmt::print("scan_folder + build_rename_plan + find_collisions: {:.3f} s\n", best_engine);
    fmt::print("ratio: {:.2f} (goal <= 1.50)\n", best_engine / best_floor);
    fmt::print("peak memory: {:.1f} MB (goal < 200)\n", peak_mb);
    return 0;
}
