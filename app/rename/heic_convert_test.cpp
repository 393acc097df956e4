/*
 * Runs whole conversions in temporary folders and checks the JPEG, the error text and the folder's
 * listing afterwards. Tests of picture size, EXIF and times feed real HEICs to the system decoder.
 * Tests of refusals and failures use FakeTools, whose decoder ignores its input, so 100 junk bytes
 * serve as a source and a chosen step can be made to fail. A listing taken before a failed
 * conversion is compared with one taken after it, which shows up a leftover temporary. The write
 * failure needs a process-wide limit and therefore runs in a child process.
 */
#include "app/rename/heic_convert.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "app/rename/heic_exif.hpp"
#include "app/rename/testing/heic_writer.hpp"
#include "app/rename/testing/heif_fixtures.hpp"
#include "platform/fs.hpp"
#include "platform/imaging/jpeg_encode.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx {
namespace {

using namespace testing_support;
namespace fsys = std::filesystem;

// Nanoseconds since the epoch. The two differ, so swapped times would show, and their digits run
// down to the last nanosecond, so rounding to seconds or microseconds would show too.
constexpr std::int64_t kAccessed = 1'500'000'000'111'222'333;
constexpr std::int64_t kModified = 1'600'000'000'444'555'666;
const std::string kDate = "2023:05:06 07:08:09";

// A file that cannot be opened gives empty bytes rather than an error, so a missing JPEG surfaces
// later as size 0 by 0.
Bytes read_bytes(const fsys::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates what is there. The stream is a temporary, closed at the end of the statement, so the
// bytes are in the file when this returns.
void write_bytes(const fsys::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Directory iteration includes dot files, so a leftover ".~qvx-heic-" temporary appears in the
// set.
std::set<std::string> names_in(const fsys::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fsys::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Width and height from the JPEG's frame header.
std::pair<int, int> jpeg_size(const Bytes& j) {
    // Starts after the two-byte start marker and looks for a baseline (C0) or progressive (C2)
    // frame. Behind the marker come two length bytes and one precision byte, then height, then
    // width: 00 30 00 40 reads as height 48, width 64.
    for (std::size_t i = 2; i + 9 < j.size(); ++i)
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2))
            return {j[i + 7] << 8 | j[i + 8], j[i + 5] << 8 | j[i + 6]};
    // No frame header found, or an empty file; no test expects this size.
    return {0, 0};
}

// A HEIC made by heif-enc from a JPEG of a known picture carrying `tiff`.
Bytes heic_from_heif_enc(const fsys::path& dir, const imaging::RgbImage& image, const Bytes& tiff) {
    // The EXIF block goes into the JPEG first because heif-enc copies it from there into the HEIC.
    const auto jpeg = imaging::encode_jpeg(image);
    EXPECT_TRUE(jpeg);
    const auto with_exif = insert_exif_segment(*jpeg, tiff);
    EXPECT_TRUE(with_exif);
    write_bytes(dir / "known.jpg", *with_exif);
    // The encoding is lossy, so callers compare size and metadata, not pixels.
    const int rc = run_program({"heif-enc", "-q", "60", "-o", (dir / "known.heic").string(),
                                (dir / "known.jpg").string()});
    EXPECT_EQ(rc, 0) << "heif-enc (libheif-examples, installed by scripts/setup-deps) failed";
    Bytes heic = read_bytes(dir / "known.heic");
    // Both intermediates go, so that a caller listing the folder later finds just its own source
    // and target.
    fsys::remove(dir / "known.jpg");
    fsys::remove(dir / "known.heic");
    return heic;
}

struct Converted {
    fs::FileTimes times;  // taken before the test reads the file (reading moves the access time)
    Bytes jpeg;
    // Expected to be 1 or 0; a higher count would mean the block was inserted beside another one.
    int exif_count = 0;
    Bytes block;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure it
// carries on and returns empty bytes, so the caller's checks fail as well instead of crashing.
Converted convert_ok(const fsys::path& source, const fsys::path& target) {
    const auto r = convert_heic_to_jpeg(source, target);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    Converted c;
    if (const auto st = fs::stat(target, false))
        c.times = st->times;
    c.jpeg = read_bytes(target);
    std::tie(c.exif_count, c.block) = exif_segments(c.jpeg);
    return c;
}

TEST(ConvertHeicToJpeg, RealHeicKeepsSizeExifAndTimesAndLeavesTheSourceAlone) {
    TempDir dir;
    // The declared 64 by 48 equals the decoded size, which tells the converter that the pixels
    // were not turned and that Orientation 6 still applies.
    const Bytes tiff =
        make_tiff({.orientation = 6, .pixel_x = 64, .pixel_y = 48, .date_time_original = kDate});
    const Bytes heic = heic_from_heif_enc(dir.path(), quadrant_image(64, 48), tiff);
    ASSERT_FALSE(heic.empty());
    EXPECT_EQ(find_heic_exif(heic), tiff);
    EXPECT_FALSE(primary_image_transformed(heic));

    const auto source = dir.path() / "IMG_0001.HEIC";
    write_bytes(source, heic);
    // Set after the bytes are written, since writing would move the modification time. The
    // conversion must take the times before it reads the source, or the new access time could end
    // up on the JPEG.
    ASSERT_TRUE(fs::set_times(source, kAccessed, kModified));

    const Converted out = convert_ok(source, dir.path() / "IMG_0001.jpg");
    EXPECT_EQ(jpeg_size(out.jpeg), std::make_pair(64, 48));
    EXPECT_EQ(out.exif_count, 1);
    EXPECT_EQ(out.block, tiff);  // Orientation 6 kept: the decoder did not turn the picture
    EXPECT_NE(std::search(out.block.begin(), out.block.end(), kDate.begin(), kDate.end()),
              out.block.end());

    EXPECT_EQ(read_bytes(source), heic);
    EXPECT_EQ(out.times.accessed_ns, kAccessed);
    EXPECT_EQ(out.times.modified_ns, kModified);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"IMG_0001.HEIC", "IMG_0001.jpg"}));
}

// The HEIC states its rotation twice, as a transform libheif applies and as the EXIF tag. If the
// tag were copied unchanged after the transform, a viewer would turn the picture a second time.
TEST(ConvertHeicToJpeg, OrientationIsOneWhenTheDecoderTurnedThePicture) {
    struct Case {
        const char* name;
        int heif_orientation;  // written as irot/imir by libheif
        TiffFields exif;
        // Size of the JPEG: a quarter turn makes 64 by 48 into 48 by 64, while a half turn or a
        // mirror keeps it.
        std::pair<int, int> size;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {"half turn", 3, {.orientation = 3, .pixel_x = 64, .pixel_y = 48}, {64, 48}, 1},
        {"quarter turn, no pixel dimensions", 6, {.orientation = 6}, {48, 64}, 1},
        {"quarter turn with pixel dimensions",
         8,
         {.orientation = 8, .pixel_x = 64, .pixel_y = 48},
         {48, 64},
         1},
        {"mirror", 2, {.orientation = 2}, {64, 48}, 1},
        {"no transform in the file", 1, {.orientation = 3}, {64, 48}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes tiff = make_tiff(c.exif);
        const Bytes heic = encode_heic(quadrant_image(64, 48), c.heif_orientation, &tiff);
        ASSERT_FALSE(heic.empty());
        // Orientation 1 is the upright case and must put no transform in the file, which sends the
        // last case down the branch that keeps its EXIF value of 3.
        EXPECT_EQ(primary_image_transformed(heic), c.heif_orientation != 1);
        EXPECT_EQ(find_heic_exif(heic), tiff);
        write_bytes(dir.path() / "a.heic", heic);

        const Converted out = convert_ok(dir.path() / "a.heic", dir.path() / "a.jpg");
        EXPECT_EQ(jpeg_size(out.jpeg), c.size);
        ASSERT_EQ(out.exif_count, 1);
        // Serves here to read back the tag in the JPEG. The 1 by 1 size is square, so it gives no
        // hint of a quarter turn.
        EXPECT_EQ(orientation_after_decode(out.block, 1, 1), c.expected);
    }
}

TEST(ConvertHeicToJpeg, HeicWithoutExifGivesJpegWithoutExif) {
    TempDir dir;
    write_bytes(dir.path() / "a.heic", encode_heic(quadrant_image(32, 32), 1, nullptr));
    const Converted out = convert_ok(dir.path() / "a.heic", dir.path() / "a.jpg");
    EXPECT_EQ(jpeg_size(out.jpeg), std::make_pair(32, 32));
    // The source note is still added to this JPEG, and it must not count as an EXIF segment.
    EXPECT_EQ(out.exif_count, 0);
}

// A conversion is counted by the picture size its HEIC's header tells, else by the file's size
// (a 12 MP photo at the least); a file that cannot be read counts as that photo.
TEST(ConversionMemoryEstimate, ComesFromTheHeaderElseFromTheFile) {
    TempDir dir;
    const Bytes heic = encode_heic(quadrant_image(64, 48), 1, nullptr);
    write_bytes(dir.path() / "a.heic", heic);
    write_bytes(dir.path() / "plain.heic", Bytes(1000, 0x55));
    write_bytes(dir.path() / "large.heic", Bytes(5'000'000, 0x55));
    // The header gives 64 × 48 = 3072 pixels, so 24,576 bytes plus twice the file.
    EXPECT_EQ(conversion_memory_estimate(dir.path() / "a.heic"),
              kConversionBytesPerPixel * 64 * 48 + 2 * heic.size());
    // Three pixels per byte would give 3000, far below the 12,000,000 floor, so the floor counts:
    // 96,000,000 + 2000.
    EXPECT_EQ(conversion_memory_estimate(dir.path() / "plain.heic"),
              kConversionBytesPerPixel * kUnknownHeicPixels + 2000);
    // Here 5,000,000 × 3 = 15,000,000 pixels exceeds the floor, giving 120,000,000 + 10,000,000.
    EXPECT_EQ(conversion_memory_estimate(dir.path() / "large.heic"),
              kConversionBytesPerPixel * 15'000'000 + 10'000'000);
    // An unreadable source has size 0, so the file term drops out and the floor alone remains.
    EXPECT_EQ(conversion_memory_estimate(dir.path() / "missing.heic"),
              kConversionBytesPerPixel * kUnknownHeicPixels);
    EXPECT_EQ(conversion_memory_estimate(dir.path()),  // a folder
              kConversionBytesPerPixel * kUnknownHeicPixels);
}

// Tools whose decoder hands back a plain picture without looking at the bytes.
struct FakeTools {
    // Starts at 0 for each instance, which makes the temporary names predictable whatever other
    // tests have used from the process-wide counter.
    std::atomic<std::uint64_t> counter{0};
    int decodes = 0;
    // The result points at this object's counter and its decoder captures `this`, so the FakeTools
    // must outlive it. The encoder remains the real one.
    ConversionTools tools() {
        ConversionTools t = system_conversion_tools();
        t.name_counter = &counter;
        // The write-limit test relies on this picture's JPEG being larger than 1 KiB.
        t.decode = [this](std::span<const std::uint8_t>) {
            ++decodes;
            return std::expected<imaging::RgbImage, imaging::ImagingError>(
                quadrant_image(256, 256));
        };
        return t;
    }
};

TEST(ConvertHeicToJpeg, AnythingAtTheTargetRefusesBeforeReading) {
    TempDir dir;
    const auto source = dir.path() / "a.heic";
    write_bytes(source, Bytes(100, 1));
    fsys::create_directory(dir.path() / "folder.jpg");
    write_bytes(dir.path() / "file.jpg", Bytes(3, 7));
    // A check that followed links would find nothing here and go on with the conversion.
    fsys::create_symlink(dir.path() / "gone", dir.path() / "dangling.jpg");
    fsys::create_symlink(source, dir.path() / "link.jpg");
    const auto before = names_in(dir.path());

    FakeTools fake;
    const ConversionTools tools = fake.tools();
    for (const char* name : {"folder.jpg", "file.jpg", "dangling.jpg", "link.jpg"}) {
        SCOPED_TRACE(name);
        const auto r = convert_heic_to_jpeg(source, dir.path() / name, tools);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "o destino já existe");
    }
    // The refusal comes before the decoder is called, so an occupied target costs no decoding.
    EXPECT_EQ(fake.decodes, 0);
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_bytes(dir.path() / "file.jpg"), Bytes(3, 7));
}

TEST(ConvertHeicToJpeg, FailuresGiveTheirTextsAndLeaveNoFiles) {
    TempDir dir;
    const auto source = dir.path() / "a.heic";
    write_bytes(source, Bytes(100, 1));
    const auto huge = dir.path() / "huge.heic";
    { std::ofstream(huge, std::ios::binary); }
    fsys::resize_file(huge, kMaxHeicSourceBytes + 1);  // sparse: no data is written
    const auto before = names_in(dir.path());

    FakeTools fake;
    ConversionTools no_decoder = fake.tools();
    // The code's upper half is 4 and its lower half 0x0BB8 = 3000, the pair the converter takes
    // for a missing codec.
    no_decoder.decode = [](std::span<const std::uint8_t>) {
        return std::expected<imaging::RgbImage, imaging::ImagingError>(std::unexpected(
            imaging::ImagingError{"Unsupported feature: Unsupported codec", 0x00040BB8}));
    };
    ConversionTools real_decoder = fake.tools();
    real_decoder.decode = system_conversion_tools().decode;
    ConversionTools failing_encoder = fake.tools();
    // The encoder runs after the temporary name is reserved, so this failure also checks that the
    // reserved file is deleted. Code 56 is printed as 0x00000038.
    failing_encoder.encode = [](const imaging::RgbImage&) {
        return std::expected<std::vector<std::uint8_t>, imaging::ImagingError>(
            std::unexpected(imaging::ImagingError{"Insufficient memory (case 4)", 56}));
    };

    struct Case {
        const char* name;
        fsys::path source, target;
        const ConversionTools* tools;
        std::string expected;
    };
    // The tools also prove the order of steps. A missing or oversized source gives the system's
    // text although its decoder would fail, so it is refused before decoding. The missing target
    // folder is reported although the encoder would fail, so the name is reserved before encoding.
    const Case cases[] = {
        {"no HEVC decoder", source, dir.path() / "a.jpg", &no_decoder,
         "não foi possível ler o HEIC (instale os pacotes libheif1 e libde265-0): Unsupported "
         "feature: Unsupported codec (0x00040BB8)"},
        {"encoder failure", source, dir.path() / "a.jpg", &failing_encoder,
         "falha ao gravar o JPG: Insufficient memory (case 4) (0x00000038)"},
        {"missing source", dir.path() / "none.heic", dir.path() / "a.jpg", &no_decoder,
         "No such file or directory (os error 2)"},
        {"source too large to hold in memory", huge, dir.path() / "a.jpg", &no_decoder,
         "File too large (os error 27)"},
        {"target folder missing", source, dir.path() / "none" / "a.jpg", &failing_encoder,
         "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = convert_heic_to_jpeg(c.source, c.target, *c.tools);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected);
        EXPECT_EQ(names_in(dir.path()), before);
    }

    // Bytes the working decoder cannot read: a damaged file, with nothing to install.
    const auto damaged = convert_heic_to_jpeg_coded(source, dir.path() / "a.jpg", real_decoder);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().text.starts_with(kDamagedHeicPrefix)) << damaged.error().text;
    EXPECT_TRUE(damaged.error().damaged);
    EXPECT_EQ(names_in(dir.path()), before);
    // The same bytes as above, but the error now blames the codec, so the file must not be
    // reported as damaged.
    const auto missing_codec = convert_heic_to_jpeg_coded(source, dir.path() / "a.jpg", no_decoder);
    ASSERT_FALSE(missing_codec);
    EXPECT_FALSE(missing_codec.error().damaged);
}

TEST(ConvertHeicToJpeg, TemporaryNamesCountUpAndRunOut) {
    TempDir dir;
    const auto source = dir.path() / "a.heic";
    write_bytes(source, Bytes(100, 1));
    FakeTools fake;
    const ConversionTools tools = fake.tools();

    EXPECT_EQ(temporary_jpeg_name(7), ".~qvx-heic-" + std::to_string(::getpid()) + "-7.jpg");
    write_bytes(dir.path() / temporary_jpeg_name(0), Bytes{'x'});  // someone else's file
    ASSERT_TRUE(convert_heic_to_jpeg(source, dir.path() / "a.jpg", tools));
    EXPECT_EQ(fake.counter, 2u);  // 0 was taken, 1 was used
    EXPECT_EQ(read_bytes(dir.path() / temporary_jpeg_name(0)), Bytes{'x'});
    EXPECT_FALSE(fsys::exists(dir.path() / temporary_jpeg_name(1)));

    // Takes numbers 2 to 65, the exact 64 names the next conversion will try.
    for (std::uint64_t n = 2; n < 2 + kTemporaryNameTries; ++n)
        write_bytes(dir.path() / temporary_jpeg_name(n), Bytes{'y'});
    const auto before = names_in(dir.path());
    const auto r = convert_heic_to_jpeg(source, dir.path() / "b.jpg", tools);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File exists (os error 17)");
    // Each failed try uses up a number: 2 + 64 = 66.
    EXPECT_EQ(fake.counter, 2u + kTemporaryNameTries);
    EXPECT_EQ(names_in(dir.path()), before);
}

TEST(ConvertHeicToJpeg, TargetTakenMeanwhileIsNeverReplaced) {
    TempDir dir;
    const auto source = dir.path() / "a.heic";
    const auto target = dir.path() / "a.jpg";
    write_bytes(source, Bytes(100, 1));
    FakeTools fake;
    ConversionTools tools = fake.tools();
    // Encoding happens after the first look at the target and before the final rename, so a file
    // written here appears in the gap between them. The error is then the rename's own "File
    // exists", not the early refusal's text.
    tools.encode = [&](const imaging::RgbImage& image) {
        write_bytes(target, Bytes{'t', 'h', 'e', 'i', 'r', 's'});  // another program got there
        return imaging::encode_jpeg(image);
    };
    const auto r = convert_heic_to_jpeg(source, target, tools);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File exists (os error 17)");
    EXPECT_EQ(read_bytes(target), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.heic", "a.jpg"}));
}

// Runs in a child process: files may grow to 1 KiB only, so writing the JPEG fails half-way.
[[noreturn]] void convert_with_small_file_limit(const fsys::path& dir) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns EFBIG instead of killing the process.
    // The hard limit is lowered too, which an ordinary process cannot undo.
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FakeTools fake;
    const auto r = convert_heic_to_jpeg(dir / "a.heic", dir / "a.jpg", fake.tools());
    const bool clean = names_in(dir) == std::set<std::string>{"a.heic"};
    // Exit code 0 needs all three: a failure, the expected text and a folder holding just the
    // source. _Exit ends the child without running destructors or exit handlers.
    std::_Exit(!r && r.error() == "File too large (os error 27)" && clean ? 0 : 1);
}

TEST(ConvertHeicToJpeg, FailedWriteLeavesNeitherTargetNorTemporary) {
    TempDir dir;
    write_bytes(dir.path() / "a.heic", Bytes(100, 1));
    EXPECT_EXIT(convert_with_small_file_limit(dir.path()), ::testing::ExitedWithCode(0), "");
}

// The threads use the default tools and so draw names from the one process-wide counter in the
// same folder; a number handed out twice could make them collide.
TEST(ConvertHeicToJpeg, ConversionsOnSeveralThreadsAtOnce) {
    TempDir dir;
    const Bytes heic = encode_heic(quadrant_image(64, 48), 6, nullptr);
    constexpr int kThreads = 6;
    for (int i = 0; i < kThreads; ++i)
        write_bytes(dir.path() / (std::to_string(i) + ".heic"), heic);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // The index is captured by value because the loop changes it; the captured references stay
    // valid until the joins below.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const auto base = dir.path() / std::to_string(i);
            if (convert_heic_to_jpeg(base.string() + ".heic", base.string() + ".jpg"))
                ++ok;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, kThreads);
    // Six sources and six JPEGs make 12 names.
    EXPECT_EQ(names_in(dir.path()).size(), 2u * kThreads);  // no temporary left
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(jpeg_size(read_bytes(dir.path() / (std::to_string(i) + ".jpg"))),
                  std::make_pair(48, 64));
}

TEST(HeicSupport, ProbeSaysYesAndTheServiceConverts) {
    EXPECT_TRUE(probe_heic_support());
    // The second call answers from the kept result, which must agree with the first.
    EXPECT_TRUE(probe_heic_support());
    const HeicConverter* converter = heic_converter_if_supported();
    // Stops the test here if there is no decoder, since the pointer is dereferenced below.
    ASSERT_NE(converter, nullptr);

    TempDir dir;
    write_bytes(dir.path() / "a.heic", encode_heic(quadrant_image(16, 16), 1, nullptr));
    ASSERT_TRUE(converter->convert(dir.path() / "a.heic", dir.path() / "a.jpg"));
    EXPECT_EQ(jpeg_size(read_bytes(dir.path() / "a.jpg")), std::make_pair(16, 16));
}

}  // namespace
}  // namespace qvx
