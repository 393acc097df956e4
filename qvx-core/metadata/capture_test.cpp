/*
 * Runs the capture-date core over small files built in memory, from picking a path by the first
 * bytes to the final UTC second. Most cases go through photo or video, which reduce the result to
 * a plain number or nothing, and compare it with kInstant. Where the point is how little is read,
 * a CountingSource stands between the reader and the bytes and the test sets a ceiling on its
 * total. Several files are made by patching a good fixture at a computed position, so those sums
 * depend on the exact layout the fixture builders write.
 */
#include "qvx-core/metadata/capture.hpp"

#include <gtest/gtest.h>

#include "qvx-core/metadata/exif_date.hpp"
#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx::metadata {
namespace {

using namespace testing;

constexpr std::int64_t kInstant = 1689294600;  // 2023-07-14 00:30:00 UTC
// The wall time 09:30 less nine hours is the 00:30 UTC of kInstant, so a reader that ignored the
// offset field would be nine hours out.
const Bytes kTiff = exif_tiff("2023:07:14 09:30:00", "+09:00");

// The fixed offset counts only for files without an offset field; with kTiff its value makes no
// difference.
std::optional<std::int64_t> photo(const Bytes& bytes, std::int32_t fixed = 0) {
    const auto t = capture_date_from_bytes(bytes, false, fixed);
    return t ? std::optional(t->unix_seconds()) : std::nullopt;
}
std::optional<std::int64_t> video(const Bytes& bytes) {
    const auto t = capture_date_from_bytes(bytes, true, 0);
    return t ? std::optional(t->unix_seconds()) : std::nullopt;
}

// Counts the bytes a reader asks for, to show what it skips.
class CountingSource final : public ByteSource {
  public:
    // The view in inner_ points into bytes_, so bytes_ must be declared, and thus initialised,
    // before it. A copy of this object would still view the bytes of the one it was copied from.
    explicit CountingSource(Bytes bytes) : bytes_(std::move(bytes)), inner_(bytes_) {}
    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const auto n = inner_.read_at(offset, out);
        // Adds what was delivered rather than what was requested: a read cut short by the end of
        // the file counts for less, and a failed one for nothing.
        bytes_read += n.value_or(0);
        return n;
    }
    std::optional<std::uint64_t> size() override { return inner_.size(); }
    std::uint64_t bytes_read = 0;

  private:
    Bytes bytes_;
    MemorySource inner_;
};

TEST(ExifPathChoice, ByFirstBytes) {
    // Texts with a zero byte are given an explicit length, as the plain constructor would stop
    // there. The box size and "ftyp" are separate literals because the 'f' would otherwise be
    // taken as another hex digit of \x18. The 11-byte case shows that the space after crx is
    // required.
    const std::pair<std::string, ExifPath> cases[] = {
        {std::string("II*\0", 4), ExifPath::tiff},
        {"IIRO", ExifPath::tiff},
        {"IIRS", ExifPath::tiff},
        {std::string("IIU\0", 4), ExifPath::tiff},
        {std::string("MM\0*", 4), ExifPath::tiff},
        {"MMOR", ExifPath::tiff},
        {std::string("II+\0", 4), ExifPath::container},
        {std::string("\0\0\0\x18"
                     "ftypcrx ",
                     12),
         ExifPath::cr3},
        {std::string("\0\0\0\x18"
                     "ftypcrx",
                     11),
         ExifPath::container},
        {std::string("\0\0\0\x18"
                     "ftypheic",
                     12),
         ExifPath::container},
        {"\xff\xd8\xff", ExifPath::container},
        {"II", ExifPath::container},
    };
    for (const auto& [head, expected] : cases) {
        const Bytes bytes(head.begin(), head.end());
        EXPECT_EQ(choose_exif_path(bytes), expected) << head;
    }
}

TEST(Containers, EachFormatYieldsItsExifDate) {
    // An XMP segment is also APP1: it is passed over.
    Bytes xmp_first = jpeg_with_exif(kTiff);
    Bytes xmp{0xFF, 0xE1};
    const std::string xmp_id = "http://ns.adobe.com/xap/1.0/";
    // A JPEG segment's length includes its own two bytes. Here it is 2 + 28 + 1 + 20 = 51: the
    // length field, the identifier, its closing zero and 20 bytes of filler.
    put_be(xmp, 2 + xmp_id.size() + 1 + 20, 2);
    put_text(xmp, xmp_id);
    xmp.resize(xmp.size() + 1 + 20, 0);
    // Offset 2 is just after the start-of-image marker, so the reader meets the XMP segment before
    // the one with the date.
    xmp_first.insert(xmp_first.begin() + 2, xmp.begin(), xmp.end());
    const std::pair<const char*, Bytes> cases[] = {
        {"jpeg", jpeg_with_exif(kTiff)},
        {"jpeg with XMP first", xmp_first},
        {"jpeg big-endian",
         jpeg_with_exif(exif_tiff("2023:07:14 09:30:00", "+09:00", {}, {}, true))},
        {"png", png_with_exif(kTiff)},
        {"png, eXIf after the image data", png_with_exif(kTiff, true)},
        {"webp", webp_with_exif(kTiff)},
        {"webp with Exif mark", webp_with_exif(kTiff, true)},
        {"heif iloc v0", heif_with_exif(kTiff, {.iloc_version = 0})},
        {"heif iloc v1 in mdat", heif_with_exif(kTiff, {.iloc_version = 1})},
        {"heif iloc v1 in idat", heif_with_exif(kTiff, {.construction_method = 1})},
        {"heif iloc v2 in idat",
         heif_with_exif(kTiff, {.iloc_version = 2, .construction_method = 1})},
        {"heif infe v3", heif_with_exif(kTiff, {.infe_version = 3})},
        {"heif two extents", heif_with_exif(kTiff, {.split_extents = true})},
        {"heif two extents in idat",
         heif_with_exif(kTiff, {.construction_method = 1, .split_extents = true})},
        {"heif TIFF header right after the offset",
         heif_with_exif(kTiff, {.tiff_header_offset = 0})},
        {"heif TIFF header after padding", heif_with_exif(kTiff, {.tiff_header_offset = 10})},
        {"tiff", kTiff},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(photo(bytes), kInstant) << name;
}

TEST(Containers, BrokenOrMissingExifGivesNothing) {
    Bytes sos_first = jpeg_with_exif(kTiff);
    // Put a start of scan before the APP1 segment: nothing after it is metadata.
    const Bytes sos{0xFF, 0xDA, 0x00, 0x02};
    // The inserted segment has length 2, which is its length field alone. The EXIF segment is
    // still whole behind it, so the missing date is due to the scan marker.
    sos_first.insert(sos_first.begin() + 2, sos.begin(), sos.end());
    Bytes truncated = jpeg_with_exif(kTiff);
    truncated.resize(60);
    Bytes bad_exif = jpeg_with_exif(kTiff);
    bad_exif[2 + 18 + 3 + 2 + 6] = 'X';  // the TIFF byte order
    Bytes mp4_brand = heif_with_exif(kTiff);
    // Offset 8 of an ISO file holds the major brand, followed by a four-byte minor version and the
    // compatible brands. The Exif item stays in place, so the file is turned down for its brands
    // alone.
    std::copy_n("isom\0\0\0\0isomiso2", 16, mp4_brand.begin() + 8);
    Bytes riff_not_webp = webp_with_exif(kTiff);
    // Bytes 8-11 of a RIFF file name its form; the chunks after them are left as they were.
    std::copy_n("WAVE", 4, riff_not_webp.begin() + 8);
    const std::pair<const char*, Bytes> cases[] = {
        {"jpeg without exif", jpeg_with_exif({})},
        {"jpeg with the scan first", sos_first},
        {"jpeg cut inside APP1", truncated},
        {"jpeg with a broken TIFF header", bad_exif},
        {"png without exif", png_with_exif(std::nullopt)},
        {"heif without an Exif item", heif_with_exif(kTiff, {.with_exif = false})},
        {"heif with an mp4 brand", mp4_brand},
        {"riff that is not webp", riff_not_webp},
        {"unknown format", Bytes(100, 0x20)},
        {"empty file", {}},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(photo(bytes), std::nullopt) << name;
}

// A screenshot-like PNG: hundreds of 8 KiB IDAT chunks. The chunks after the image data are
// found from the end of the file, so neither a date nor its absence costs a read per chunk.
TEST(PngChunks, ExifOnEitherSideOfTheImageDataWithoutWalkingIt) {
    const Bytes exif = exif_tiff("2023:07:14 09:30:00", "+09:00");
    const Bytes text(40, 'x');
    // Compressed bytes that look like an IDAT header (whose length leads nowhere) before the
    // first real header of the file's last 64 KiB.
    Bytes fake_first = png_file({}, 300, 8192, {{"eXIf", exif}});
    const std::size_t tail_start = fake_first.size() - 64 * 1024;
    // The first chunk starts at 33, after the 8-byte signature and the 25-byte IHDR chunk, and
    // each IDAT chunk takes 8192 + 12 = 8204 bytes. Adding 8203 before dividing rounds up, which
    // gives the first real IDAT header at or after the tail's start.
    const std::size_t first_header = 33 + (tail_start - 33 + 8203) / 8204 * 8204;
    // The look-alike fills bytes 8-15 of the tail, so this gap guarantees that it lies before the
    // first real header and does not damage it.
    ASSERT_GE(first_header - tail_start, 24u);
    const Bytes fake{0, 0, 0x10, 0, 'I', 'D', 'A', 'T'};
    std::copy(fake.begin(), fake.end(), fake_first.begin() + static_cast<long>(tail_start) + 8);
    Bytes broken_after = png_file({}, 300, 8192, {{"tEXt", text}, {"eXIf", exif}});
    // Counts back from the end of the file: 12 bytes of IEND, the eXIf chunk, then the tEXt chunk,
    // each with 12 bytes around its data. The result is the position of the tEXt length field.
    const std::size_t text_at = broken_after.size() - 12 - (12 + exif.size()) - (12 + text.size());
    // The new length is about 268 million bytes in a file of under 3 million, so the chunk cannot
    // be stepped over and the eXIf behind it is out of reach.
    patch_be32(broken_after, text_at, 0x10000000);

    // The head, a 64 KiB tail and 1 KiB to spare make 74752 bytes. Where the tail shows no IDAT
    // header, the cases below allow 300 * 8 more, eight bytes for the header of each image chunk.
    constexpr std::uint64_t kBounded = kHeadBytes + 64 * 1024 + 1024;
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::int64_t> expected;
        std::uint64_t max_bytes;
    };
    const Case cases[] = {
        {"after the image data", png_file({}, 300, 8192, {{"eXIf", exif}}), kInstant, kBounded},
        {"after the image data and a text chunk",
         png_file({}, 300, 8192, {{"tEXt", text}, {"eXIf", exif}, {"tEXt", text}}), kInstant,
         kBounded},
        {"before the image data", png_file({{"eXIf", exif}}, 300, 8192, {}), kInstant, kBounded},
        {"none", png_file({{"tEXt", text}}, 300, 8192, {{"tEXt", text}}), std::nullopt, kBounded},
        {"an IDAT look-alike in the pixels", fake_first, kInstant, kBounded},
        // The tail shows no IDAT header: the walk goes on header by header.
        {"after one IDAT longer than the tail", png_file({}, 1, 200'000, {{"eXIf", exif}}),
         kInstant, kBounded},
        {"after chunks longer than the tail",
         png_file({}, 300, 8192, {{"tEXt", Bytes(100'000, 'x')}, {"eXIf", exif}}), kInstant,
         kHeadBytes + 64 * 1024 + 300 * 8 + 1024},
        {"a broken chunk after the image data", broken_after, std::nullopt,
         kHeadBytes + 64 * 1024 + 300 * 8 + 1024},
    };
    for (const Case& c : cases) {
        CountingSource src(c.file);
        const std::optional<ExifDateFields> fields = read_exif_fields(src);
        const std::vector<DateCandidate> dates =
            fields ? date_candidates(*fields) : std::vector<DateCandidate>{};
        // The offset can be read without a check because every EXIF block in these cases was built
        // with one.
        const std::optional<std::int64_t> got =
            dates.empty() ? std::nullopt
                          : std::optional(dates.front().wall_seconds - *dates.front().offset);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(photo(c.file), c.expected) << c.name;
        EXPECT_LE(src.bytes_read, c.max_bytes) << c.name;
    }
}

TEST(TiffPath, RawHeadersAreReadAsTiff) {
    // Only bytes 2 and 3 change, so the byte order mark still fits the rest of the block. For the
    // same reason the MMOR case starts from a big-endian block. In "U\0" the zero is the second
    // mark byte.
    for (const char* mark : {"RO", "RS", "U\0"}) {
        Bytes raw = kTiff;
        raw[2] = static_cast<std::uint8_t>(mark[0]);
        raw[3] = static_cast<std::uint8_t>(mark[1]);
        EXPECT_EQ(photo(raw), kInstant) << mark;
    }
    Bytes mmor = exif_tiff("2023:07:14 09:30:00", "+09:00", {}, {}, true);
    mmor[2] = 'O';
    mmor[3] = 'R';
    EXPECT_EQ(photo(mmor), kInstant);
}

// A TIFF-based raw file whose Exif IFD starts `at` bytes in.
Bytes raw_with_exif_at(std::size_t at, const char* mark = "RO") {
    Tiff t;
    t.ifd0.push_back(t.long_value(0x0100, 4000));
    t.exif.push_back(t.ascii(0x9003, "2023:07:14 09:30:00"));
    t.exif.push_back(t.ascii(0x9011, "+09:00"));
    // The Exif IFD would otherwise follow the 8-byte header and an IFD0 of 30 bytes: a two-byte
    // count, two 12-byte entries and a four-byte link. For 0x100000 + 100 the padding is 1048676 -
    // 38 = 1048638. A value of at below 38 would wrap around.
    t.exif_padding = at - 8 - (2 + 2 * 12 + 4);
    Bytes bytes = t.build();
    bytes[2] = static_cast<std::uint8_t>(mark[0]);
    bytes[3] = static_cast<std::uint8_t>(mark[1]);
    return bytes;
}

TEST(TiffPath, RetriesWithTheLargerBlockOnlyAfterAFullFirstBlock) {
    // Exif past the first MiB: the full first MiB fails, the first 64 MiB succeeds.
    EXPECT_EQ(photo(raw_with_exif_at(0x100000 + 100)), kInstant);
    // The Exif IFD takes 30 bytes, so starting 60 before the edge it ends inside the first MiB.
    EXPECT_EQ(photo(raw_with_exif_at(0x100000 - 60)), kInstant);
    // A file shorter than a MiB whose Exif pointer lies beyond its end is not retried.
    Tiff small;
    // The date placed in IFD0 does not save this file: a pointer that leads outside the block
    // fails the whole parse, and a first block that was not full allows no second try.
    small.exif_pointer = 0x100000 + 100;
    small.ifd0.push_back(small.ascii(0x9003, "2023:07:14 09:30:00"));
    EXPECT_EQ(photo(small.build()), std::nullopt);
    // Past 64 MiB there is no third try.
    EXPECT_EQ(photo(raw_with_exif_at(0x4000000 + 100)), std::nullopt);
}

TEST(TiffPath, ReadsOnlyTheIfdsAndTheDates) {
    Bytes raw = raw_with_exif_at(0x100000 + 100);
    // Both tries run here, as the Exif IFD lies past the first MiB. The limit of 8192 + 4096 bytes
    // on a file of about 9 million shows that neither try loads its block whole.
    raw.resize(raw.size() + 8'000'000, 0x77);  // the image data of a raw file
    CountingSource src(std::move(raw));
    const auto fields = read_exif_fields(src);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->date_time_original.text, "2023:07:14 09:30:00");
    EXPECT_LT(src.bytes_read, kHeadBytes + 4096);
}

TEST(Cr3, DateComesFromCmt2OfTheCanonUuidBox) {
    const Bytes cmt2 = exif_tiff("2023:07:14 09:30:00", "+09:00");
    EXPECT_EQ(photo(cr3(cmt2)), kInstant);
    // A CMT2 larger than a MiB is parsed from its first MiB: fine when the date is there...
    EXPECT_EQ(photo(cr3(cmt2, 0x180000)), kInstant);
    // ...and no date when an IFD lies past it.
    Tiff far;
    far.exif.push_back(far.ascii(0x9003, "2023:07:14 09:30:00"));
    // The padding pushes the Exif IFD past the 1 MiB limit of the CMT2 block. Unlike the TIFF
    // path, this one has no second, larger try.
    far.exif_padding = 0x100000;
    EXPECT_EQ(photo(cr3(far.build())), std::nullopt);
    // Without the Canon identifier, the box is not the one.
    Bytes other = cr3(cmt2);
    // One bit of the identifier is flipped and everything else stays, so the lost date can only
    // come from the comparison with the Canon identifier.
    const Bytes id = canon_uuid();
    auto at = std::search(other.begin(), other.end(), id.begin(), id.end());
    ASSERT_NE(at, other.end());
    *at ^= 1;
    EXPECT_EQ(photo(other), std::nullopt);
}

TEST(MovieHeader, VersionsAndTheEpochRule) {
    const std::uint64_t epoch = kMovieEpochOffset;
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::int64_t> expected;
    };
    Bytes moov_size_zero = movie(mvhd(0, epoch + kInstant), false);
    // moov is the last box: a size of 0 lets it run to the end of the file.
    const std::size_t moov_at = moov_size_zero.size() - (mvhd(0, 0).size() + 48 + 8);
    patch_be32(moov_size_zero, moov_at, 0);
    Bytes oversize = movie(mvhd(0, epoch + kInstant), false);
    patch_be32(oversize, 24 + 8, 0x7FFFFFFF);  // the mdat header, after ftyp and free
    // The mvhd box declares 20 bytes but holds 15. After its 8-byte header 7 are left, one short
    // of a 32-bit time.
    Bytes cut_mvhd =
        concat({ftyp("isom", {}),
                box("moov", Bytes{0, 0, 0, 20, 'm', 'v', 'h', 'd', 0, 0, 0, 0, 1, 2, 3})});
    // Here 11 bytes follow the mvhd header. That would do for a 32-bit time, but version 1 needs
    // 12.
    Bytes cut_v1 = concat({ftyp("isom", {}), box("moov", Bytes{0, 0, 0, 20, 'm', 'v', 'h', 'd', 1,
                                                               0, 0, 0, 0, 0, 0, 0, 0xE0, 0, 0})});
    // The times around 1970 pin the boundary: the epoch offset itself gives nothing and one second
    // more gives 1. The version 1 time of five billion does not fit in 32 bits, so it also proves
    // that the full 64-bit field is read.
    const Case cases[] = {
        {"version 0, moov at the end", movie(mvhd(0, epoch + kInstant), false), kInstant},
        {"version 0, moov first", movie(mvhd(0, epoch + kInstant), true), kInstant},
        {"version 1, 64-bit time", movie(mvhd(1, epoch + 5'000'000'000), true), 5'000'000'000},
        {"time 0", movie(mvhd(0, 0), true), std::nullopt},
        {"exactly 1970-01-01", movie(mvhd(0, epoch), true), std::nullopt},
        {"one second after 1970", movie(mvhd(0, epoch + 1), true), 1},
        {"beyond the dates the engine holds", movie(mvhd(1, 0xFFFFFFFFFFFFFFFF), true),
         std::nullopt},
        {"moov of size 0", moov_size_zero, kInstant},
        {"a box larger than the file stops the search", oversize, std::nullopt},
        {"fewer than 8 header bytes", cut_mvhd, std::nullopt},
        {"version 1 with fewer than 12 bytes", cut_v1, std::nullopt},
        {"no moov", ftyp("isom", {}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video(c.file), c.expected) << c.name;
}

TEST(MovieHeader, SeeksOverTheMediaData) {
    // The media data of 5 million bytes comes before moov, so fewer than 100 bytes read means that
    // it was stepped over by its box size.
    CountingSource src(movie(mvhd(0, kMovieEpochOffset + kInstant), false, 5'000'000));
    ASSERT_TRUE(movie_header_time(src));
    EXPECT_LT(src.bytes_read, 100u);
}

// A file given to the wrong path yields nothing rather than a date from the other kind of header.
// In the last check the wall time 09:30 at three hours west becomes 12:30 UTC, twelve hours after
// kInstant.
TEST(ContentPaths, VideoAndPhotoPathsExcludeEachOther) {
    EXPECT_EQ(video(jpeg_with_exif(kTiff)), std::nullopt);
    EXPECT_EQ(photo(movie(mvhd(0, kMovieEpochOffset + kInstant), true)), std::nullopt);
    // Without an offset field, the fixed offset places the wall time.
    EXPECT_EQ(photo(jpeg_with_exif(exif_tiff("2023:07:14 09:30:00")), -3 * 3600),
              kInstant + 12 * 3600);
}

}  // namespace
}  // namespace qvx::metadata
