// Reads the capture date of every file under a folder, as a folder scan does, and reports the
// files per second (best of three warm passes) and the bytes read per file, taken from the
// process's read counter in /proc/self/io around each call.
// Usage: capture-dates-bench <folder>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qvx-core/dates.hpp"
#include "qvx-core/names.hpp"

namespace {

// The rchar counter (bytes passed to read calls) and the length of the read that fetched it.
struct IoSample {
    std::uint64_t rchar = 0;
    std::size_t read_length = 0;
};

std::optional<IoSample> sample(int fd) {
    char buf[1024];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return std::nullopt;
    buf[n] = '\0';
    const char* at = std::strstr(buf, "rchar:");
    if (!at)
        return std::nullopt;
    return IoSample{std::strtoull(at + 6, nullptr, 10), static_cast<std::size_t>(n)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture-dates-bench <folder>\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1]))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no files under %s\n", argv[1]);
        return 1;
    }

    std::size_t dated = 0;
    double best = 1e30;
    for (int pass = 0; pass < 4; ++pass) {  // the first pass only warms up
        std::size_t found = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& f : files)
            found += qvx::read_capture_date(f, std::nullopt).has_value();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (pass > 0)
            best = std::min(best, s);
        dated = found;
    }

    const int io = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    std::vector<std::uint64_t> bytes;
    bytes.reserve(files.size());
    for (const auto& f : files) {
        const auto before = io >= 0 ? sample(io) : std::nullopt;
        (void)qvx::read_capture_date(f, std::nullopt);
        const auto after = io >= 0 ? sample(io) : std::nullopt;
        if (!before || !after)
            break;
        // The counter read after the call includes the read that fetched the first sample.
        bytes.push_back(after->rchar - before->rchar - before->read_length);
    }
    if (io >= 0)
        ::close(io);

    // How many dates came from the files' content rather than their times.
    std::size_t from_content = 0;
    for (const auto& f : files) {
        std::string ext = f.extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool video = ext.size() > 1 && qvx::is_video_extension(ext.substr(1));
        from_content +=
            (video ? qvx::read_movie_date(f) : qvx::read_exif_date(f, std::nullopt)).has_value();
    }

    fmt::print("files {}\n", files.size());
    fmt::print("with_date {}\n", dated);
    fmt::print("with_content_date {}\n", from_content);
    fmt::print("seconds {:.4f}\n", best);
    fmt::print("files_per_second {:.0f}\n", static_cast<double>(files.size()) / best);
    if (bytes.size() == files.size()) {
        std::sort(bytes.begin(), bytes.end());
        std::uint64_t total = 0;
        for (auto b : bytes)
            total += b;
        fmt::print("bytes_per_file_median {}\n", bytes[bytes.size() / 2]);
        fmt::print("bytes_per_file_mean {:.0f}\n", static_cast<double>(total) / bytes.size());
        fmt::print("bytes_per_file_p90 {}\n", bytes[bytes.size() * 9 / 10]);
        fmt::print("bytes_per_file_max {}\n", bytes.back());
    } else {
        fmt::print("bytes_per_file unavailable (no /proc/self/io)\n");
    }
    return 0;
}
