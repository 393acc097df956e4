/*
 * Checks parse_tiff_block against blocks assembled in memory by the fixtures. The tests cover
 * which field wins when a tag occurs more than once, how strictly offsets are held to the block,
 * the header checks, a looping chain and a failing source. Most go through the parse helper; those
 * that need a shifted block or a special source call the parser directly.
 */
#include "qvx-core/metadata/tiff.hpp"

#include <gtest/gtest.h>

#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx::metadata {
namespace {

using namespace testing;

// Makes the block exactly the given bytes, starting at 0, so an offset past the end of the buffer
// is also outside the block.
TiffResult parse(const Bytes& bytes, bool ignore_magic = false) {
    MemorySource src(bytes);
    return parse_tiff_block(src, 0, bytes.size(), ignore_magic);
}

TEST(TiffBlock, ReadsTheDateFieldsInEitherByteOrder) {
    for (const bool big : {false, true}) {
        const TiffResult r =
            parse(exif_tiff("2023:07:14 09:30:00", "+09:00", "2023:07:14 09:30:01", "-03:00", big));
        ASSERT_EQ(r.outcome, TiffOutcome::ok) << big;
        EXPECT_EQ(r.fields.date_time_original.text, "2023:07:14 09:30:00");
        EXPECT_EQ(r.fields.date_time_digitized.text, "2023:07:14 09:30:01");
        EXPECT_EQ(r.fields.offset_time_original.text, "+09:00");
        EXPECT_EQ(r.fields.offset_time_digitized.text, "-03:00");
    }
}

TEST(TiffBlock, TakesTheFirstFieldOfTheWholePrimaryImage) {
    Tiff t;
    // A date in IFD0 counts (the IFD is not compared), and it comes before the Exif IFD.
    t.ifd0.push_back(t.ascii(0x9003, "2001:01:01 00:00:00"));
    // Loses to the IFD0 date above, which is why 2001 is expected below.
    t.exif.push_back(t.ascii(0x9003, "2002:02:02 00:00:00"));
    // A first field that is not ASCII hides a later ASCII one.
    t.exif.push_back(t.shorts(0x9004, 3));
    t.exif.push_back(t.ascii(0x9004, "2003:03:03 00:00:00"));
    // Several strings: the first one; an inline value of 4 bytes.
    t.exif.push_back(t.ascii(0x9011, std::string("+09\0+10", 7)));
    // The text with its closing NUL fills the entry's four value bytes, so record reads it from
    // the entry itself rather than through an offset.
    t.exif.push_back(t.ascii(0x9012, "-03"));
    // The thumbnail's fields are not the primary image's.
    t.ifd1.push_back(t.ascii(0x9003, "1999:09:09 00:00:00"));
    const TiffResult r = parse(t.build());
    ASSERT_EQ(r.outcome, TiffOutcome::ok);
    EXPECT_EQ(r.fields.date_time_original.text, "2001:01:01 00:00:00");
    EXPECT_TRUE(r.fields.date_time_digitized.seen);
    EXPECT_EQ(r.fields.date_time_digitized.text, std::nullopt);
    EXPECT_EQ(r.fields.offset_time_original.text, "+09");
    EXPECT_EQ(r.fields.offset_time_digitized.text, "-03");

    // With no date in the primary image, the thumbnail's must not step in: seen stays false, not
    // just text empty.
    Tiff thumb_only;
    thumb_only.ifd0.push_back(thumb_only.long_value(0x0100, 1));
    thumb_only.ifd1.push_back(thumb_only.ascii(0x9003, "1999:09:09 00:00:00"));
    const TiffResult t2 = parse(thumb_only.build());
    ASSERT_EQ(t2.outcome, TiffOutcome::ok);
    EXPECT_FALSE(t2.fields.date_time_original.seen);

    Tiff empty_ascii;
    // An ASCII field with a count of 0 has no string at all, so it is seen but its text stays
    // unset instead of becoming an empty string.
    empty_ascii.exif.push_back(Field{0x9003, 2, 0, {}, {}});
    const TiffResult t3 = parse(empty_ascii.build());
    EXPECT_TRUE(t3.fields.date_time_original.seen);
    EXPECT_EQ(t3.fields.date_time_original.text, std::nullopt);
}

// Each case breaks one offset in an otherwise valid structure. Several of them belong to fields or
// IFDs that yield no date, which shows that the checks do not depend on what is kept.
TEST(TiffBlock, AnyOffsetOutsideTheBlockFailsTheWholeParse) {
    struct Case {
        const char* name;
        Tiff tiff;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change) {
        Tiff t;
        t.exif.push_back(t.ascii(0x9003, "2023:07:14 09:30:00"));
        t.ifd1.push_back(t.long_value(0x0201, 0));
        // Runs last, so a case can add to the common fields or override the pointers.
        change(t);
        cases.push_back({name, t});
    };
    add("value of an unrelated field", [](Tiff& t) {
        Field f = t.shorts(0x0110, 10);
        f.value_offset = 5000;
        t.ifd0.push_back(f);
    });
    add("value of a thumbnail field", [](Tiff& t) {
        Field f = t.ascii(0x010F, "a maker's name");
        // Close to the 32-bit limit: adding the length in 32 bits would wrap around to a small
        // number and seem to fit.
        f.value_offset = 0xFFFFFFF0;
        t.ifd1.push_back(f);
    });
    add("Exif IFD", [](Tiff& t) { t.exif_pointer = 100000; });
    add("thumbnail IFD", [](Tiff& t) { t.next_after_ifd0 = 100000; });
    add("first IFD", [](Tiff& t) { t.first_ifd = 100000; });
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.tiff.build()).outcome, TiffOutcome::malformed) << c.name;

    // The limit is the block given, not the bytes behind it.
    const Bytes whole = exif_tiff("2023:07:14 09:30:00");
    // Ten filler bytes in front prove that offsets count from base and not from the start of the
    // source.
    Bytes framed(10, 0xEE);
    append(framed, whole);
    MemorySource src(framed);
    EXPECT_EQ(parse_tiff_block(src, 10, whole.size(), false).outcome, TiffOutcome::ok);
    // One byte less is enough to fail although the source still holds that byte, because the
    // length passed in sets the limit.
    EXPECT_EQ(parse_tiff_block(src, 10, whole.size() - 1, false).outcome, TiffOutcome::malformed);
}

TEST(TiffBlock, HeaderChecks) {
    Bytes raw = exif_tiff("2023:07:14 09:30:00");
    raw[2] = 'R';
    raw[3] = 'O';
    EXPECT_EQ(parse(raw).outcome, TiffOutcome::malformed);
    // ignore_magic drops only the check of bytes 2 and 3; the changed byte order below fails even
    // with it.
    EXPECT_EQ(parse(raw, true).outcome, TiffOutcome::ok);
    Bytes order = exif_tiff("2023:07:14 09:30:00");
    order[0] = 'X';
    EXPECT_EQ(parse(order, true).outcome, TiffOutcome::malformed);
    // Six bytes are fewer than the eight of a header, so this fails before anything is read.
    EXPECT_EQ(parse(Bytes{'I', 'I', 42, 0, 8, 0}).outcome, TiffOutcome::malformed);
}

TEST(TiffBlock, ChainThatLoopsBackEndsThere) {
    Tiff t;
    t.exif.push_back(t.ascii(0x9003, "2023:07:14 09:30:00"));
    // Points the next offset back to just behind the 8-byte header. The parse must end with ok and
    // keep the date instead of running into the IFD cap.
    t.next_after_ifd0 = 8;
    const TiffResult r = parse(t.build());
    ASSERT_EQ(r.outcome, TiffOutcome::ok);
    EXPECT_EQ(r.fields.date_time_original.text, "2023:07:14 09:30:00");
}

TEST(TiffBlock, ReadErrorIsNotAFormatError) {
    class Failing final : public ByteSource {
      public:
        std::optional<std::size_t> read_at(std::uint64_t, std::span<std::uint8_t>) override {
            return std::nullopt;
        }
        std::optional<std::uint64_t> size() override { return 4096; }
    } failing;
    // The claimed length passes the size check, so the first header read is what fails, and it
    // must not be reported as malformed.
    EXPECT_EQ(parse_tiff_block(failing, 0, 4096, false).outcome, TiffOutcome::read_error);
}

}  // namespace
}  // namespace qvx::metadata
