// A generated phone-camera folder for the rename workflow's benchmarks: Live Photo pairs,
// bursts of five shots in one second, edited Live Photos, single shots, videos and scanned
// documents, each photo a small JPEG whose EXIF block carries its capture time and each movie
// an ISO file whose movie header does, so that dates are read from content as on a phone's
// folder. A folder generated before with the same layout and count is reused.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx::bench {

namespace stdfs = std::filesystem;

// Changes whenever the generated folder changes, so an old folder is made again.
inline constexpr int kCameraLayoutVersion = 1;

inline void write_bytes(const stdfs::path& path, const metadata::testing::Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

inline metadata::testing::Bytes photo_bytes(std::int64_t secs) {
    using namespace metadata::testing;
    const std::time_t t = secs;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    const std::string text =
        fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return jpeg_with_exif(exif_tiff(text, std::string("+00:00")));
}

inline metadata::testing::Bytes movie_bytes(std::int64_t secs) {
    using namespace metadata::testing;
    // Movie-header times count from 1904-01-01.
    return movie(mvhd(0, static_cast<std::uint64_t>(secs + 2'082'844'800)), true, 16);
}

// Fills `dir` with `count` files; answers false when the folder cannot be made.
inline bool generate_camera_folder(const stdfs::path& dir, std::size_t count) {
    const stdfs::path marker = dir / ".generated";
    const std::string stamp = fmt::format("{} {}", kCameraLayoutVersion, count);
    {
        std::ifstream in(marker);
        std::string have;
        if (std::getline(in, have) && have == stamp)
            return true;
    }
    std::error_code ec;
    stdfs::remove_all(dir, ec);  // our own generated data
    stdfs::create_directories(dir, ec);
    if (ec)
        return false;
    std::int64_t secs = 1'700'000'000;
    std::size_t made = 0;
    unsigned shot = 1;
    auto photo = [&](const std::string& name) {
        if (made++ < count)
            write_bytes(dir / name, photo_bytes(secs));
    };
    auto video = [&](const std::string& name) {
        if (made++ < count)
            write_bytes(dir / name, movie_bytes(secs));
    };
    for (unsigned cycle = 0; made < count; ++cycle) {
        const std::string n = fmt::format("{:05}", shot);
        switch (cycle % 20) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:  // Live Photos
                photo("IMG_" + n + ".JPG");
                video("IMG_" + n + ".MOV");
                break;
            case 8:
            case 9:
            case 10:
            case 11:  // bursts of five in one second
                for (int b = 0; b < 5; ++b)
                    photo(fmt::format("IMG_{:05}.JPG", shot + b));
                shot += 4;
                break;
            case 12:
            case 13:  // edited Live Photos
                photo("IMG_" + n + ".JPG");
                photo("IMG_E" + n + ".JPG");
                video("IMG_" + n + ".MOV");
                video("IMG_E" + n + ".MOV");
                break;
            case 14:
            case 15:
            case 16:
            case 17:
                photo("IMG_" + n + ".JPG");
                break;
            case 18:
                video("VID_" + n + ".MP4");
                break;
            default:
                if (made++ < count)
                    std::ofstream(dir / fmt::format("Scan {}.pdf", cycle)) << "%PDF-1.4\n";
                break;
        }
        ++shot;
        secs += 7;
        if (shot % 1000 == 0)
            secs += 86400;  // the next day
    }
    std::ofstream(marker) << stamp << "\n";
    return true;
}

}  // namespace qvx::bench
