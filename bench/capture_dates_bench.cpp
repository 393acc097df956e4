// Reads the capture date of every file under a folder, kind by kind (one sub-folder per kind),
// and sets each kind beside its floor: for every file, open, one pread of as many bytes as our
// reader read, at the place it read last (where the date is), close. "content" is the date from
// the file's content alone (what the floor stands for); "capture" is read_capture_date, what a
// folder scan does (it falls back to the file times, one more query, for undated files).
// Warm: best of three passes after a warm-up. Cold: each file's cached pages dropped with
// posix_fadvise(DONTNEED) before each read, the three reads of a file one after the other
// (the folder's metadata stays cached). Also prints the
// preads and bytes our reader asked for (its own counters) and, cold, the bytes the storage
// layer read (/proc/self/io read_bytes) for our content read and for the floor. Times are
// microseconds per file.
// Usage: capture_dates_bench <folder>          the per-kind table, one line per kind
//        capture_dates_bench --evict <folder>  drops the cached pages of the folder's files
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qvx-core/dates.hpp"
#include "qvx-core/metadata/file_source.hpp"
#include "qvx-core/names.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct File {
    fs::path path;
    bool video = false;
    std::uint64_t size = 0;
    qvx::metadata::ReadStats stats;  // what our reader asked for
};

std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

void evict(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The bytes the storage layer read for this process so far.
std::uint64_t storage_bytes() {
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    const char* at = std::strstr(buf, "\nread_bytes:");
    return at ? std::strtoull(at + 12, nullptr, 10) : 0;
}

// What a folder scan does per file: the content date, else the file times.
bool capture(const File& f) {
    return qvx::read_capture_date(f.path, std::nullopt).has_value();
}

// The content date alone, which is what the floor stands for.
bool content(const File& f) {
    return (f.video ? qvx::read_movie_date(f.path) : qvx::read_exif_date(f.path, std::nullopt))
        .has_value();
}

// One pread of the bytes our reader needed, where it read last.
bool floor_read(const File& f, std::vector<std::uint8_t>& buf) {
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::uint64_t n = std::min<std::uint64_t>(f.stats.bytes, f.size);
    const std::uint64_t at = std::min(f.stats.last_offset, f.size - n);
    const bool got = ::pread(fd, buf.data(), n, static_cast<off_t>(at)) > 0;
    ::close(fd);
    return got;
}

template <typename F>
double best_of_three(F&& pass) {
    pass();  // warm-up
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        pass();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

struct Cold {
    double seconds = 0;
    std::uint64_t storage = 0;
};

// One file read with its cached pages dropped first.
template <typename F>
void cold_read(const File& f, Cold& total, F&& read) {
    evict(f.path);
    const std::uint64_t before = storage_bytes();
    const auto start = Clock::now();
    (void)read(f);
    total.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    total.storage += storage_bytes() - before;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--evict") {
        ::sync();  // dirty pages cannot be dropped
        for (const fs::path& p : files_under(argv[2]))
            evict(p);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_dates_bench [--evict] <folder>\n");
        return 2;
    }
    ::sync();
    std::map<std::string, std::vector<File>> kinds;
    for (const fs::path& p : files_under(argv[1])) {
        const fs::path rel = fs::relative(p, argv[1]);
        const std::string kind = rel.has_parent_path() ? rel.begin()->string() : "(top)";
        std::string ext = p.extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        File f;
        f.path = p;
        f.video = ext.size() > 1 && qvx::is_video_extension(ext.substr(1));
        f.size = fs::file_size(p);
        kinds[kind].push_back(std::move(f));
    }
    if (kinds.empty()) {
        std::fprintf(stderr, "no files under %s\n", argv[1]);
        return 1;
    }

    fmt::print(
        "{:<16} {:>5} {:>5} | {:>8} {:>8} {:>5} {:>8} | {:>8} {:>8} {:>5} {:>8} | {:>6} "
        "{:>7} {:>8} {:>8}\n",
        "kind", "files", "dated", "content", "floor", "ratio", "capture", "content", "floor",
        "ratio", "capture", "preads", "bytes", "disk", "fl_disk");
    for (auto& [kind, files] : kinds) {
        std::size_t from_content = 0;
        std::uint64_t preads = 0, bytes = 0, largest = 0;
        for (File& f : files) {
            from_content += (f.video ? qvx::read_movie_date(f.path, &f.stats)
                                     : qvx::read_exif_date(f.path, std::nullopt, &f.stats))
                                .has_value();
            preads += f.stats.preads;
            bytes += f.stats.bytes;
            largest = std::max(largest, f.stats.bytes);
        }
        std::vector<std::uint8_t> buf(largest + 1);
        const double n = static_cast<double>(files.size());
        const auto each = [&files](auto read) {
            return [&files, read] {
                for (const File& f : files)
                    (void)read(f);
            };
        };
        const auto floor_of = [&](const File& f) { return floor_read(f, buf); };
        const double warm = best_of_three(each(content));
        const double warm_floor = best_of_three(each(floor_of));
        const double warm_capture = best_of_three(each(capture));
        // Cold reads interleaved file by file, so that the machine's other load falls alike on
        // each.
        Cold cold_ours, cold_floor, cold_capture;
        for (const File& f : files) {
            cold_read(f, cold_ours, content);
            cold_read(f, cold_floor, floor_of);
            cold_read(f, cold_capture, capture);
        }
        fmt::print(
            "{:<16} {:>5} {:>5} | {:>8.1f} {:>8.1f} {:>5.2f} {:>8.1f} | {:>8.1f} {:>8.1f} "
            "{:>5.2f} {:>8.1f} | {:>6.1f} {:>7.0f} {:>8.0f} {:>8.0f}\n",
            kind, files.size(), from_content, warm / n * 1e6, warm_floor / n * 1e6,
            warm / warm_floor, warm_capture / n * 1e6, cold_ours.seconds / n * 1e6,
            cold_floor.seconds / n * 1e6, cold_ours.seconds / cold_floor.seconds,
            cold_capture.seconds / n * 1e6, static_cast<double>(preads) / n,
            static_cast<double>(bytes) / n, static_cast<double>(cold_ours.storage) / n,
            static_cast<double>(cold_floor.storage) / n);
        std::fflush(stdout);
    }
    return 0;
}
