#include "qvx-core/dates.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx {
namespace {

using metadata::testing::Bytes;
namespace fx = metadata::testing;

constexpr std::int64_t kInstant = 1689294600;  // 2023-07-14 00:30:00 UTC
constexpr std::int64_t kSecond = 1'000'000'000;

void write_file(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::int64_t> seconds(const std::optional<DateTime>& t) {
    return t ? std::optional(t->unix_seconds()) : std::nullopt;
}

// The date the file times give: the earlier of creation (when known) and modification.
std::int64_t file_times_seconds(const std::filesystem::path& p) {
    const auto st = fs::stat(p, true);
    EXPECT_TRUE(st);
    std::int64_t ns = st->times.modified_ns;
    if (st->times.created_ns && *st->times.created_ns <= ns)
        ns = *st->times.created_ns;
    return DateTime::from_unix_ns(ns).unix_seconds();
}

class CaptureDate : public ::testing::Test {
  protected:
    std::filesystem::path put(const std::string& name, const Bytes& bytes,
                              std::int64_t modified_s = 1'000'000'000) {
        const std::filesystem::path p = dir_.path() / name;
        write_file(p, bytes);
        EXPECT_TRUE(fs::set_times(p, modified_s * kSecond, modified_s * kSecond));
        return p;
    }
    testing_support::TempDir dir_;
    const Bytes jpeg_ = fx::jpeg_with_exif(fx::exif_tiff("2023:07:14 09:30:00", "+09:00"));
    const Bytes mp4_ = fx::movie(fx::mvhd(0, 2082844800 + kInstant), false);
};

TEST_F(CaptureDate, ContentPathIsChosenByTheLowerCasedExtension) {
    struct Case {
        const char* name;
        const Bytes* bytes;
        bool from_content;
    };
    const Case cases[] = {
        {"a.jpg", &jpeg_, true},
        {"b.JPG", &jpeg_, true},
        {"no_extension", &jpeg_, true},  // a JPEG without extension still has EXIF
        {"c.jpg 2", &jpeg_, true},       // no extension by the name rules: EXIF path
        {"d.mp4", &jpeg_, false},        // a video is never searched for EXIF
        {"e.MOV", &mp4_, true},
        {"f.mp4", &mp4_, true},
        {"g.jpg", &mp4_, false},  // a photo is never searched for a movie header
        {"h.avi", &mp4_, true},   // avi is a video extension; the bytes decide
        {"i.mkv", &jpeg_, false},
        {"notes.pdf", &jpeg_, true},  // the content decides, not the kind
    };
    for (const Case& c : cases) {
        const auto p = put(c.name, *c.bytes);
        const std::int64_t expected = c.from_content ? kInstant : file_times_seconds(p);
        EXPECT_EQ(seconds(read_capture_date(p, 0)), expected) << c.name;
    }
}

TEST_F(CaptureDate, FallsBackToTheEarlierFileTime) {
    // Modification time older than the creation time (a copy that kept its times): it wins.
    const auto old = put("old.txt", Bytes(10, 'x'), 1'000'000'000);
    EXPECT_EQ(seconds(read_capture_date(old, std::nullopt)), 1'000'000'000);
    EXPECT_EQ(read_capture_date(old, std::nullopt)->nanos, 0u);

    // Modification time in the future: the creation time, where the file system keeps one.
    const auto future = put("future.mp4", Bytes(10, 'x'), 4'000'000'000);
    const auto st = fs::stat(future, true);
    ASSERT_TRUE(st);
    const auto got = read_capture_date(future, std::nullopt);
    ASSERT_TRUE(got);
    if (st->times.created_ns) {
        EXPECT_EQ(*got, DateTime::from_unix_ns(*st->times.created_ns));
    } else {
        EXPECT_EQ(got->unix_seconds(), 4'000'000'000);
    }
    // A photo whose EXIF dates are unusable falls back too.
    const auto blank = put("blank.jpg", fx::jpeg_with_exif(fx::exif_tiff("    :  :     :  :  ")));
    EXPECT_EQ(seconds(read_capture_date(blank, 0)), 1'000'000'000);

    EXPECT_EQ(read_capture_date(dir_.path() / "missing.jpg", 0), std::nullopt);
}

TEST_F(CaptureDate, SpecialFilesAreNotReadForContent) {
    // A pipe named like a photo must not block the scan: no content, file times only.
    const auto fifo = dir_.path() / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_exif_date(fifo, 0), std::nullopt);
    EXPECT_EQ(read_movie_date(dir_.path() / "pipe.jpg"), std::nullopt);
    EXPECT_EQ(seconds(read_capture_date(fifo, 0)), file_times_seconds(fifo));
    // A path without a last component goes straight to the file times.
    const auto folder = dir_.path() / "sub";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(seconds(read_capture_date(folder.string() + "/", 0)), file_times_seconds(folder));
}

TEST_F(CaptureDate, FixedOffsetStandsInForAMissingOffsetField) {
    const auto p = put("plain.jpg", fx::jpeg_with_exif(fx::exif_tiff("2023:07:14 09:30:00")));
    EXPECT_EQ(seconds(read_exif_date(p, -3 * 3600)), kInstant + 12 * 3600);
    EXPECT_EQ(seconds(read_exif_date(p, 9 * 3600)), kInstant);
    EXPECT_EQ(seconds(read_exif_date(p, 90000)), kInstant + 9 * 3600);  // out of range: UTC
    // The offset field wins over the fixed offset.
    const auto q = put("offset.jpg", jpeg_);
    EXPECT_EQ(seconds(read_exif_date(q, -3 * 3600)), kInstant);
    // DateTimeOriginal unusable: DateTimeDigitized with its own offset.
    const auto r =
        put("digitized.jpg", fx::jpeg_with_exif(fx::exif_tiff("2023:07:14 09:30:00.5", "+01:00",
                                                              "2023:07:14 09:30:00", "+09:00")));
    EXPECT_EQ(seconds(read_exif_date(r, 0)), kInstant);
}

TEST(ParseOffsetFacade, SameRulesAsTheReader) {
    EXPECT_EQ(parse_offset("+09:00"), 32400);
    EXPECT_EQ(parse_offset("-03"), -10800);
    EXPECT_EQ(parse_offset("+9:00"), std::nullopt);
}

}  // namespace
}  // namespace qvx
