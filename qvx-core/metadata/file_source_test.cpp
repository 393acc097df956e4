/*
 * Checks FileSource against real files in a temporary directory, both in what it answers and in
 * what it asks of the file system. One test replays a list of reads next to a MemorySource over
 * the same bytes, so each tested mix of prefix and read-ahead must give the same counts and
 * contents. The others check which paths open refuses and, through stats(), how many preads and
 * bytes a date far into a file may cost.
 */
#include "qvx-core/metadata/file_source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/metadata/capture.hpp"
#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx::metadata {
namespace {

using namespace testing;

std::filesystem::path write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // The stream is a temporary, so it is closed and its bytes are flushed before the path is
    // returned and opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes: bytes 0 and 256 are 0 and 1,
// so data copied from an offset that is wrong by 256 shows up as a mismatch.
Bytes numbered(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Whatever the prefix and the read-ahead window hold, a read answers what the file holds.
TEST(FileSource, ReadsAnswerTheFileAcrossPrefixWindowAndEnd) {
    qvx::testing_support::TempDir dir;
    const Bytes bytes = numbered(100'000);
    const auto path = write_file(dir.path() / "f", bytes);
    MemorySource truth(bytes);
    struct Read {
        std::uint64_t offset;
        std::size_t length;
    };
    // In order, so that later reads meet the windows of earlier ones.
    const Read reads[] = {{0, 8},       {8000, 500},    {8100, 16},   {20'000, 12},
                          {20'010, 8},  {36'000, 900},  {36'383, 10}, {99'990, 64},
                          {99'999, 1},  {100'000, 4},   {100'500, 4}, {50'000, 40'000},
                          {30'000, 16}, {8190, 20'000}, {0, 100'000}};
    for (const std::size_t prefix : {std::size_t{0}, std::size_t{8192}}) {
        for (const std::size_t ahead : {std::size_t{0}, std::size_t{4096}, std::size_t{16384}}) {
            std::optional<FileSource> file = FileSource::open(path);
            ASSERT_TRUE(file);
            if (prefix) {
                ASSERT_TRUE(file->fill_prefix(prefix));
            }
            file->set_read_ahead(ahead);
            // With the 8192-byte prefix, the read of 20'000 bytes at 8190 takes two bytes from the
            // prefix and the other 19'998 straight from the file, as that is more than any
            // read-ahead tried here.
            for (const Read& r : reads) {
                Bytes got(r.length), want(r.length);
                const auto n = file->read_at(r.offset, got);
                const auto m = truth.read_at(r.offset, want);
                ASSERT_TRUE(n);
                EXPECT_EQ(*n, *m) << r.offset << "+" << r.length;
                got.resize(*n);
                want.resize(*m);
                EXPECT_EQ(got, want)
                    << r.offset << "+" << r.length << " prefix " << prefix << " ahead " << ahead;
            }
        }
    }
}

TEST(FileSource, RefusesWhatIsNotARegularFile) {
    qvx::testing_support::TempDir dir;
    const auto fifo = dir.path() / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing opens the pipe for writing, so an open that waited for a writer would hang the test
    // here.
    EXPECT_FALSE(FileSource::open(fifo));
    // A directory does open for reading; it is the file type check after fstat that refuses it.
    EXPECT_FALSE(FileSource::open(dir.path()));
    EXPECT_FALSE(FileSource::open(dir.path() / "missing.jpg"));
}

// Files whose date lies far from their start: each place costs one read, not one per field
// or per chunk.
TEST(FileSource, ADateFarInTheFileCostsOneReadPerPlace) {
    qvx::testing_support::TempDir dir;
    const Bytes exif = exif_tiff("2023:07:14 09:30:00", "+09:00");
    struct Case {
        const char* name;
        Bytes file;
        bool video;
        bool dated;
        std::uint64_t max_preads;
    };
    const Case cases[] = {
        {"heic with its Exif item after 3 MB of image",
         heif_with_exif(exif, {.image_bytes = 3'000'000}), false, true, 2},
        {"png with eXIf after 2.5 MB of 8 KiB IDAT chunks",
         png_file({}, 300, 8192, {{"eXIf", exif}}), false, true, 2},
        {"png without eXIf, 2.5 MB of 8 KiB IDAT chunks",
         png_file({{"tEXt", Bytes(30, 'x')}}, 300, 8192, {}), false, false, 2},
        {"movie with moov after 5 MB of media",
         movie(mvhd(0, kMovieEpochOffset + 1689294600), false, 5'000'000), true, true, 2},
    };
    for (const Case& c : cases) {
        const auto path = write_file(dir.path() / "f", c.file);
        std::optional<FileSource> file = FileSource::open(path);
        ASSERT_TRUE(file);
        bool dated = false;
        if (c.video) {
            dated = movie_header_time(*file).has_value();
        } else {
            ASSERT_TRUE(file->fill_prefix(kHeadBytes));
            const auto fields = read_exif_fields(*file);
            dated = fields && fields->date_time_original.text.has_value();
        }
        EXPECT_EQ(dated, c.dated) << c.name;
        EXPECT_LE(file->stats().preads, c.max_preads) << c.name;
        // The pread count alone would let one huge read pass. This limit, the head plus 128 KiB,
        // fails a reader that drags in the megabytes of image or media data.
        EXPECT_LE(file->stats().bytes, kHeadBytes + 2 * 64 * 1024) << c.name;
    }
}

}  // namespace
}  // namespace qvx::metadata
