// Helpers shared by the benchmark programs: the timer, the command line "--dir <folder>
// [--files N]", a date service that reads capture dates from the files' content, and a mark
// service that does nothing. Single-threaded use in one benchmark process.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "qvx-core/date_service.hpp"
#include "qvx-core/dates.hpp"
#include "qvx-core/services.hpp"

namespace qvx::bench {

using Clock = std::chrono::steady_clock;

// Seconds from `start` until now.
inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The folder a benchmark works in and how many files it generates there.
struct DirAndFiles {
    std::filesystem::path dir;
    std::size_t files = 100000;
};

// Reads "--dir <folder> [--files N]" (in pairs, in any order). Without a folder, prints the
// usage line for `program` to stderr and answers nothing.
inline std::optional<DirAndFiles> parse_dir_and_files(int argc, char** argv, const char* program) {
    DirAndFiles out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir")
            out.dir = argv[i + 1];
        else if (arg == "--files")
            out.files = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (out.dir.empty()) {
        std::fprintf(stderr, "usage: %s --dir <folder> [--files N]\n", program);
        return std::nullopt;
    }
    return out;
}

// Capture dates read from the files' content; the modified time from the file system.
class ContentDates : public DateService {
  public:
    std::optional<DateTime> read_date_with_progress(const std::filesystem::path& path) override {
        return read_capture_date(path, std::nullopt);
    }
    std::optional<DateTime> file_modified_local(const std::filesystem::path& path) override {
        auto st = fs::stat(path, true);
        if (!st)
            return std::nullopt;
        return DateTime::from_unix_ns(st->times.modified_ns);
    }
};

// A mark service that marks nothing, for runs that leave the mark out.
class NoMarks : public RenameStamp {
  public:
    void write_renamed_stamp(const std::filesystem::path&) const override {}
    bool has_renamed_stamp(const std::filesystem::path&) const override { return false; }
    void remove_renamed_stamp(const std::filesystem::path&) const override {}
};

}  // namespace qvx::bench
