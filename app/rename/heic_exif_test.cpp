/*
 * Checks the box, TIFF and JPEG functions on bytes built in memory, with no sample files.
 * make_heic assembles a HEIF file around an Exif payload and heic_with_properties one around item
 * properties, so a test can vary a single feature of the layout. Expected results are compared as
 * whole byte strings where bytes are produced. Several tests also feed in shortened prefixes of a
 * good input, to exercise the bounds checks at many cut positions.
 */
#include "app/rename/heic_exif.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/rename/testing/heif_fixtures.hpp"

namespace qvx {
namespace {

using namespace testing_support;

// The block that the find and insert tests expect back byte for byte. Its pixel size is that of a
// landscape picture, with an orientation that asks for a quarter turn.
const Bytes kTiff = make_tiff({.orientation = 6,
                               .pixel_x = 4032,
                               .pixel_y = 3024,
                               .date_time_original = "2023:05:06 07:08:09"});

// ---------------------------------------------------------------------------------------------
// next_box

TEST(NextBox, ReadsPlainLargeAndOpenSizes) {
    // The three boxes take 12, 19 and 13 bytes: headers of 8, 16 and 8, plus the bodies. The open
    // box must be last, since its size runs to the end of the range.
    const Bytes range = cat(
        {box("ftyp", Bytes(4, 1)), large_box("meta", Bytes(3, 2)), open_box("mdat", Bytes(5, 3))});
    const auto a = next_box(range, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, fourcc("ftyp"));
    EXPECT_EQ(a->body.size(), 4u);
    EXPECT_EQ(a->next, 12u);

    const auto b = next_box(range, a->next);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type, fourcc("meta"));
    EXPECT_EQ(b->body.size(), 3u);
    // The bodies have different fill bytes, so a 2 here shows that the whole 16-byte header was
    // skipped and not just the first 8.
    EXPECT_EQ(b->body[0], 2);
    EXPECT_EQ(b->next, 12u + 19u);

    const auto c = next_box(range, b->next);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type, fourcc("mdat"));
    EXPECT_EQ(c->body.size(), 5u);
    EXPECT_EQ(c->next, range.size());
    // No bytes remain after the open box, which is how a walk over boxes comes to its end.
    EXPECT_FALSE(next_box(range, c->next));
}

TEST(NextBox, RefusesBoxesThatDoNotFit) {
    Bytes too_small, too_big, short_large, large_too_small, tiny;
    put_be(too_small, 7, 4);  // smaller than its own header
    put_text(too_small, "free");
    put_be(too_big, 100, 4);  // passes the end
    put_text(too_big, "free");
    // Twenty bytes are present against the 100 announced, so the header is readable and only the
    // size is at fault.
    too_big.resize(20);
    put_be(short_large, 1, 4);  // 64-bit size announced but fewer than 16 bytes
    put_text(short_large, "free");
    // Brings the range to 10 bytes, too few for the 64-bit size that a 32-bit size of 1 promises.
    put_be(short_large, 0, 2);
    put_be(large_too_small, 1, 4);
    put_text(large_too_small, "free");
    // One less than the 16-byte header that this form of box needs.
    put_be(large_too_small, 15, 8);
    tiny = {0, 0, 0, 8, 'f', 'r', 'e'};
    for (const Bytes* b : {&too_small, &too_big, &short_large, &large_too_small, &tiny})
        EXPECT_FALSE(next_box(*b, 0));
    // The range is 8 bytes long, so computing what remains without first comparing the position
    // would wrap to a huge number.
    EXPECT_FALSE(next_box(box("free", {}), 9));  // a position past the end
}

// ---------------------------------------------------------------------------------------------
// find_heic_exif over crafted HEIF files

struct HeicLayout {
    IlocLayout layout;
    std::uint8_t iinf_version = 0;
    // Puts an entry without an item type ahead of the others, which the search must pass over
    // instead of giving up.
    bool infe_v1_first = false;
    std::uint8_t exif_infe_version = 2;
    std::uint8_t method = 0;  // 0: in the file (mdat), 1: in meta/idat
    int extents = 1;
    // Taken off the stored extent offsets, so base plus offset still gives the true position. It
    // must not exceed the payload's position.
    std::uint64_t base = 0;
    bool large_meta = false;
    bool mdat_last_open = false;  // mdat after meta, with size 0
    // Cleared to make a file that claims method 1 but has no idat to read from.
    bool with_idat = true;
};

// ftyp, then (mdat,) meta (, mdat): item 1 is the picture, item 2 the Exif payload.
Bytes make_heic(const HeicLayout& s, const Bytes& payload) {
    const Bytes ftyp = box(
        "ftyp", cat({{'h', 'e', 'i', 'c', 0, 0, 0, 0}, {'m', 'i', 'f', '1', 'h', 'e', 'i', 'c'}}));
    const Bytes mdat = s.mdat_last_open ? open_box("mdat", payload) : box("mdat", payload);
    // Takes the payload's position as an argument because, with mdat last, that position depends
    // on the size of the meta box being built.
    auto build_meta = [&](std::uint64_t payload_at) {
        std::vector<Bytes> entries;
        if (s.infe_v1_first)
            entries.push_back(infe(1, 9, ""));
        entries.push_back(infe(s.exif_infe_version, 1, "hvc1"));
        entries.push_back(infe(s.exif_infe_version, 2, "Exif"));
        // Item 1 stands first in iloc with one empty extent, so finding item 2 requires stepping
        // over a complete entry.
        IlocItem pic{1, 0, 0, {{0, 0}}};
        IlocItem exif{2, s.method, s.base, {}};
        const std::size_t step = payload.size() / static_cast<std::size_t>(s.extents);
        for (int i = 0; i < s.extents; ++i) {
            const std::size_t from = step * static_cast<std::size_t>(i);
            // The last extent takes what the division leaves over: 100 bytes in three extents
            // become 33, 33 and 34.
            const std::size_t len = i + 1 == s.extents ? payload.size() - from : step;
            // With a base of 20 and the payload at 32, the first stored offset is 12. The
            // subtraction is unsigned, hence the limit on the base.
            exif.extents.push_back({payload_at + from - s.base, len});
        }
        Bytes children = cat({iinf(s.iinf_version, entries), iloc(s.layout, {pic, exif})});
        if (s.method == 1 && s.with_idat)
            children = cat({children, box("idat", payload)});
        const Bytes body = full_box("meta", 0, 0, children);
        // full_box built a complete box; rebuild it with a 64-bit size when asked.
        return s.large_meta ? large_box("meta", Bytes(body.begin() + 8, body.end())) : body;
    };
    // Offsets for method 1 count from the start of the idat body, where the payload begins, so its
    // position is 0.
    if (s.method == 1)
        return cat({ftyp, build_meta(0)});
    if (s.mdat_last_open) {
        // A trial build gives the size of meta. The position passed in changes only the values of
        // the offsets, not their width, so the second build has the same size.
        const std::size_t meta_size = build_meta(0).size();
        // The added 8 is the mdat header that stands between the end of meta and the payload.
        return cat({ftyp, build_meta(ftyp.size() + meta_size + 8), mdat});
    }
    // With mdat ahead of meta the position is known at once: 24 bytes of ftyp and 8 of mdat header
    // make 32.
    return cat({ftyp, mdat, build_meta(ftyp.size() + 8)});
}

struct FindCase {
    const char* name;
    HeicLayout spec;
};

TEST(FindHeicExif, FindsTheBlockInEveryLayout) {
    // The versions matter because they change the width of ids and counts; the 64-bit case also
    // reads a base and an index, so a field skipped or read at the wrong width would shift all
    // that follow. Splitting into extents shows that the pieces are joined in order.
    const FindCase cases[] = {
        {"iloc v0, one extent in the file", {.layout = {.version = 0}}},
        {"iloc v1, two extents", {.layout = {.version = 1}, .extents = 2}},
        {"iloc v2, 32-bit ids and counts", {.layout = {.version = 2}, .iinf_version = 1}},
        {"idat, construction method 1", {.layout = {.version = 1}, .method = 1, .extents = 2}},
        {"64-bit offsets and lengths, base offset, extent index",
         {.layout =
              {.version = 1, .offset_size = 8, .length_size = 8, .base_size = 8, .index_size = 4},
          .extents = 3,
          .base = 20}},
        {"no base offset and a 2-byte extent index, v2",
         {.layout = {.version = 2, .offset_size = 4, .length_size = 4, .index_size = 2}}},
        {"infe v1 passed over, infe v3", {.infe_v1_first = true, .exif_infe_version = 3}},
        {"meta with a 64-bit size, mdat last with size 0",
         {.large_meta = true, .mdat_last_open = true}},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes heic = make_heic(c.spec, exif_payload(kTiff));
        const auto block = find_heic_exif(heic);
        ASSERT_TRUE(block);
        // Equality with the bare block also shows that the payload's leading count and the bytes
        // it covers were removed.
        EXPECT_EQ(*block, kTiff);
    }
}

TEST(FindHeicExif, PayloadOffsetPrefixIsHonoured) {
    Bytes payload;
    // With a count of 0 the header follows the count directly, so the skip is 4 bytes instead of
    // the usual 10.
    put_be(payload, 0, 4);  // no "Exif\0\0" before the header
    payload.insert(payload.end(), kTiff.begin(), kTiff.end());
    EXPECT_EQ(find_heic_exif(make_heic({}, payload)), kTiff);

    // The same path with an "MM" header, which must be accepted and returned without any change of
    // byte order.
    Bytes big_endian_block = make_tiff({.little_endian = false, .orientation = 3});
    EXPECT_EQ(find_heic_exif(make_heic({}, exif_payload(big_endian_block))), big_endian_block);
}

TEST(FindHeicExif, GivesNothingForDamagedOrMissingStructures) {
    const Bytes good = make_heic({}, exif_payload(kTiff));
    // The cases below alter what this builder makes, so it must succeed untouched, or their
    // failures would prove nothing.
    ASSERT_TRUE(find_heic_exif(good));

    Bytes no_tiff_header = exif_payload(kTiff);
    // Byte 10 is the first of the TIFF header: 4 bytes of count, then the 6 bytes it covers.
    no_tiff_header[10] = 'X';
    Bytes prefix_past_end;
    // Gives a skip of 1,004 bytes, more than the payload holds.
    put_be(prefix_past_end, 1000, 4);
    prefix_past_end.insert(prefix_past_end.end(), kTiff.begin(), kTiff.end());
    // One byte short of the leading count, so it must be refused before the count is read.
    Bytes three_bytes = {0, 0, 0};

    Bytes truncated = good;
    truncated.resize(truncated.size() - 3);  // the meta box now passes the end

    struct Bad {
        const char* name;
        Bytes heic;
    };
    // The two overflow cases use values that wrap to small numbers. The largest 64-bit value less
    // 1, plus an offset of 8, wraps to 6, and with a length of 4 that would end at 10, inside the
    // file. An offset of 8 plus the largest length wraps to 7. A check against the file size alone
    // would accept both.
    const Bad cases[] = {
        {"no meta", cat({box("ftyp", Bytes(8, 0)), box("mdat", exif_payload(kTiff))})},
        {"meta too short", box("meta", {0, 0, 0})},
        {"no Exif entry", box("meta", cat({Bytes(4, 0), iinf(0, {infe(2, 1, "hvc1")}),
                                           iloc({}, {{1, 0, 0, {{0, 0}}}})}))},
        {"iinf count larger than its entries",
         box("meta", cat({Bytes(4, 0), iinf(0, {infe(2, 1, "hvc1")}, 5),
                          iloc({}, {{1, 0, 0, {{0, 0}}}})}))},
        {"iinf count 0", box("meta", cat({Bytes(4, 0), iinf(0, {infe(2, 2, "Exif")}, 0)}))},
        {"Exif item with no extents",
         box("meta", cat({Bytes(4, 0), iinf(0, {infe(2, 2, "Exif")}), iloc({}, {{2, 0, 0, {}}})}))},
        {"Exif item missing from iloc", box("meta", cat({Bytes(4, 0), iinf(0, {infe(2, 2, "Exif")}),
                                                         iloc({}, {{1, 0, 0, {{0, 4}}}})}))},
        {"construction method 2", make_heic({.method = 2}, exif_payload(kTiff))},
        {"construction method 1 without idat",
         make_heic({.method = 1, .with_idat = false}, exif_payload(kTiff))},
        {"payload without TIFF header", make_heic({}, no_tiff_header)},
        {"payload offset passes the end", make_heic({}, prefix_past_end)},
        {"payload of three bytes", make_heic({}, three_bytes)},
        {"truncated file", truncated},
        {"offset size above 8", make_heic({.layout = {.offset_size = 9}}, exif_payload(kTiff))},
        {"extent runs past the file", box("meta", cat({Bytes(4, 0), iinf(0, {infe(2, 2, "Exif")}),
                                                       iloc({}, {{2, 0, 0, {{0, 10'000}}}})}))},
        {"base plus offset overflows",
         box("meta",
             cat({Bytes(4, 0), iinf(0, {infe(2, 2, "Exif")}),
                  iloc({.offset_size = 8, .length_size = 8, .base_size = 8},
                       {{2, 0, std::numeric_limits<std::uint64_t>::max() - 1, {{8, 4}}}})}))},
        {"offset plus length overflows",
         box("meta", cat({Bytes(4, 0), iinf(0, {infe(2, 2, "Exif")}),
                          iloc({.offset_size = 8, .length_size = 8},
                               {{2, 0, 0, {{8, std::numeric_limits<std::uint64_t>::max()}}}})}))},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(find_heic_exif(c.heic));
    }

    // Every truncation of a good file gives nothing or the block, never a read past the end.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const auto r = find_heic_exif(ByteView(good.data(), n));
        if (r) {
            EXPECT_EQ(*r, kTiff);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// primary_image_transformed

Bytes heic_with_properties(const std::vector<Bytes>& properties,
                           const std::vector<std::uint8_t>& primary_indexes,
                           std::uint8_t ipma_version = 0, bool wide = false) {
    Bytes pitm;
    // The primary item is number 1, stored in two bytes to match the version 0 given to pitm
    // below.
    put_be(pitm, 1, 2);
    Bytes ipma;
    // Item 2 comes first, so the reader must step over its association correctly to reach the
    // primary item.
    put_be(ipma, 2, 4);  // two entries: item 2, then the primary item 1
    put_be(ipma, 2, ipma_version < 1 ? 2 : 4);
    ipma.push_back(1);
    // Both forms set the top flag bit and name property 2, so reading the flag as part of the
    // index would miss the property.
    put_be(ipma, wide ? 0x8002 : 0x82, wide ? 2 : 1);  // item 2's rotation does not count
    put_be(ipma, 1, ipma_version < 1 ? 2 : 4);
    ipma.push_back(static_cast<std::uint8_t>(primary_indexes.size()));
    for (std::uint8_t i : primary_indexes)
        put_be(ipma, i, wide ? 2 : 1);
    Bytes ipco;
    for (const Bytes& p : properties)
        ipco.insert(ipco.end(), p.begin(), p.end());
    // The lowest flag bit of ipma announces 2-byte associations and must agree with the width
    // written above.
    const Bytes iprp =
        box("iprp", cat({box("ipco", ipco), full_box("ipma", ipma_version, wide ? 1 : 0, ipma)}));
    return box("meta", cat({Bytes(4, 0), full_box("pitm", 0, 0, pitm), iprp}));
}

TEST(PrimaryImageTransformed, SeesRotationAndMirrorOfThePrimaryItemOnly) {
    // The size property is only a filler at index 1 here, putting the transform at index 2; its
    // zeros are never used.
    const Bytes ispe = full_box("ispe", 0, 0, Bytes(8, 0));
    const Bytes irot90 = box("irot", {1});
    const Bytes irot0 = box("irot", {0});
    const Bytes imir = box("imir", {0});
    EXPECT_TRUE(primary_image_transformed(heic_with_properties({ispe, irot90}, {1, 2})));
    // 0x82 is index 2 with the flag bit set, so the mirror is found only if that bit is masked
    // off.
    EXPECT_TRUE(primary_image_transformed(heic_with_properties({ispe, imir}, {1, 0x82})));
    // Version 1 has 4-byte item ids, and the last argument selects 2-byte associations.
    EXPECT_TRUE(primary_image_transformed(heic_with_properties({ispe, irot90}, {1, 2}, 1, true)));
    // A rotation property with angle 0 is present but turns nothing.
    EXPECT_FALSE(primary_image_transformed(heic_with_properties({ispe, irot0}, {1, 2})));
    // The rotation exists and item 2 is linked to it, but the primary item is not.
    EXPECT_FALSE(primary_image_transformed(heic_with_properties({ispe, irot90}, {1})));
    // Index 7 points past the two properties, so it must be ignored without failing.
    EXPECT_FALSE(primary_image_transformed(heic_with_properties({ispe, irot90}, {1, 7})));
    EXPECT_FALSE(primary_image_transformed(box("meta", Bytes(4, 0))));
    const Bytes good = heic_with_properties({ispe, irot90}, {1, 2});
    // The meta box is the whole file, so any cut leaves its size larger than what remains and the
    // answer must be false.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(primary_image_transformed(ByteView(good.data(), n)));
}

// The size a conversion's memory is judged by: the primary item's, never another item's.
TEST(PrimaryImagePixels, ReadsThePrimaryItemsImageSize) {
    // full_box supplies the 4 bytes of version and flags, so width and height land at bytes 4 and
    // 8 of the body, where they are read.
    const Bytes ispe = full_box("ispe", 0, 0, {0, 0, 0x0F, 0xC0, 0, 0, 0x0B, 0xD0});  // 4032 x 3024
    const Bytes thumb = full_box("ispe", 0, 0, {0, 0, 0, 0x40, 0, 0, 0, 0x30});       // 64 x 48
    EXPECT_EQ(primary_image_pixels(heic_with_properties({ispe}, {1})), 4032u * 3024u);
    // The primary item points to the second property, so taking the first size in ipco would give
    // 64 x 48.
    EXPECT_EQ(primary_image_pixels(heic_with_properties({thumb, ispe}, {2})), 4032u * 3024u);
    // Here item 2 is linked to the small size and listed first, so its association must not be
    // used.
    EXPECT_EQ(primary_image_pixels(heic_with_properties({ispe, thumb}, {1})), 4032u * 3024u);
    // The size property is in the file, but nothing links it to the primary item.
    EXPECT_EQ(primary_image_pixels(heic_with_properties({ispe}, {})), std::nullopt);
    EXPECT_EQ(primary_image_pixels(box("meta", Bytes(4, 0))), std::nullopt);
    const Bytes good = heic_with_properties({ispe}, {1});
    for (std::size_t n = 0; n + 1 < good.size(); ++n)
        EXPECT_EQ(primary_image_pixels(ByteView(good.data(), n)), std::nullopt) << n;
}

// ---------------------------------------------------------------------------------------------
// orientation_after_decode and write_exif_orientation

TEST(OrientationAfterDecode, FollowsTheDecodedSize) {
    // `width` and `height` are the decoded size, while `tiff` holds the size recorded in the
    // block; comparing the two decides the result.
    struct Case {
        const char* name;
        TiffFields tiff;
        std::uint32_t width, height;
        std::optional<std::uint16_t> expected;
    };
    // In the first case the block records 4032 x 3024 and the picture is 3024 x 4032, so the turn
    // has been made and 6 becomes 1. The half turn keeps its 3 even with swapped sides, because
    // only 5 to 8 are corrected. The square keeps its 6, as its size says nothing about a turn.
    const Case cases[] = {
        {"already turned", {.orientation = 6, .pixel_x = 4032, .pixel_y = 3024}, 3024, 4032, 1},
        {"not turned", {.orientation = 6, .pixel_x = 4032, .pixel_y = 3024}, 4032, 3024, 6},
        {"big-endian, turned",
         {.little_endian = false, .orientation = 8, .pixel_x = 40, .pixel_y = 30},
         30,
         40,
         1},
        {"half turn is kept", {.orientation = 3, .pixel_x = 4032, .pixel_y = 3024}, 3024, 4032, 3},
        {"square picture", {.orientation = 6, .pixel_x = 100, .pixel_y = 100}, 100, 100, 6},
        {"no pixel dimensions", {.orientation = 7}, 3024, 4032, 7},
        {"LONG orientation",
         {.orientation = 6, .orientation_type = 4, .pixel_x = 4, .pixel_y = 3},
         3,
         4,
         1},
        {"odd type", {.orientation = 6, .orientation_type = 5}, 1, 1, std::nullopt},
        {"no orientation", {.pixel_x = 4, .pixel_y = 3}, 3, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orientation_after_decode(make_tiff(c.tiff), c.width, c.height), c.expected);
    }
    // Seven bytes with a valid mark, one short of the 8-byte header, so the IFD0 offset must not
    // be read.
    EXPECT_EQ(orientation_after_decode(Bytes{'I', 'I', 42, 0, 8, 0, 0}, 1, 1), std::nullopt);
    const Bytes good = make_tiff({.orientation = 6, .pixel_x = 4032, .pixel_y = 3024});
    // A cut block may or may not still give an orientation, so the result is dropped; the calls
    // are there to exercise the bounds checks.
    for (std::size_t n = 0; n < good.size(); ++n)
        (void)orientation_after_decode(ByteView(good.data(), n), 3024, 4032);
}

TEST(WriteExifOrientation, RewritesOnlyAShortEntry) {
    for (bool little : {true, false}) {
        Bytes block = make_tiff({.little_endian = little, .orientation = 6});
        write_exif_orientation(block, 1);
        // The value 1 lies outside 5 to 8 and comes back as stored, whatever size is passed, so
        // this reads what was written in both byte orders.
        EXPECT_EQ(orientation_after_decode(block, 1, 1), 1);
    }
    // Type 4 is LONG. It can be read as an orientation but must not be rewritten, and comparing
    // the whole block shows that no byte moved.
    Bytes long_entry = make_tiff({.orientation = 6, .orientation_type = 4});
    const Bytes before = long_entry;
    write_exif_orientation(long_entry, 1);
    EXPECT_EQ(long_entry, before);

    Bytes no_entry = make_tiff({.pixel_x = 1});
    const Bytes no_entry_before = no_entry;
    write_exif_orientation(no_entry, 1);
    EXPECT_EQ(no_entry, no_entry_before);

    Bytes cut = make_tiff({.orientation = 6});
    // Leaves 20 bytes, while the entry at 10 needs 12 and would end at 22. Its tag is still
    // readable, so it is found and then refused by the size check.
    cut.resize(8 + 2 + 10);  // the entry's value field is cut off
    const Bytes cut_before = cut;
    write_exif_orientation(cut, 1);
    EXPECT_EQ(cut, cut_before);
}

// ---------------------------------------------------------------------------------------------
// insert_exif_segment

const Bytes kApp0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
// Stands for an ordinary segment that is not APP0, before which the new one must be placed.
const Bytes kDqt = segment(0xDB, Bytes(65, 7));
// The bytes after the scan header have no segment structure, and the FF 00 among them would be
// misread as a marker if the walk went on.
const Bytes kScan = cat({segment(0xDA, Bytes(10, 1)), Bytes{0x12, 0x34, 0xFF, 0x00, 0xFF, 0xD9}});

TEST(InsertExifSegment, PutsOneExifSegmentAfterTheApp0Segments) {
    const Bytes jpeg = cat({{0xFF, 0xD8}, kApp0, kDqt, kScan});
    const auto out = insert_exif_segment(jpeg, kTiff);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, cat({{0xFF, 0xD8}, kApp0, app1_exif(kTiff), kDqt, kScan}));

    // Without an APP0 the new segment must come straight after FF D8.
    const Bytes no_app0 = cat({{0xFF, 0xD8}, kDqt, kScan});
    EXPECT_EQ(insert_exif_segment(no_app0, kTiff),
              cat({{0xFF, 0xD8}, app1_exif(kTiff), kDqt, kScan}));

    // No segment between APP0 and the scan triggers the write, so this covers the one made after
    // the walk has ended.
    const Bytes only_scan = cat({{0xFF, 0xD8}, kApp0, kScan});
    EXPECT_EQ(insert_exif_segment(only_scan, kTiff),
              cat({{0xFF, 0xD8}, kApp0, app1_exif(kTiff), kScan}));
}

TEST(InsertExifSegment, ReplacesAnEarlierExifSegment) {
    // A different orientation makes the old block distinguishable from the new one, so leaving the
    // old one in place would be noticed.
    const Bytes old_block = make_tiff({.orientation = 3});
    // It shares the marker E1 but does not start with "Exif", so it must survive, and in its old
    // position.
    const Bytes xmp = segment(0xE1, cat({{'h', 't', 't', 'p'}, Bytes(20, 'x')}));
    const Bytes jpeg = cat({{0xFF, 0xD8}, kApp0, app1_exif(old_block), xmp, kDqt, kScan});
    const auto out = insert_exif_segment(jpeg, kTiff);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, cat({{0xFF, 0xD8}, kApp0, app1_exif(kTiff), xmp, kDqt, kScan}));
    const auto [count, block] = exif_segments(*out);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(block, kTiff);
}

TEST(InsertExifSegment, RefusesWhatCannotBeSpliced) {
    const Bytes jpeg = cat({{0xFF, 0xD8}, kApp0, kDqt, kScan});
    // A segment length includes its own two bytes, so 0 and 1 are impossible; accepting them would
    // make the walk misread the length bytes as the next segment.
    Bytes len0 = cat({{0xFF, 0xD8}, {0xFF, 0xDB, 0x00, 0x00}, kScan});
    Bytes len1 = cat({{0xFF, 0xD8}, {0xFF, 0xDB, 0x00, 0x01}, kScan});
    // Announces 4,096 bytes where only the two length bytes and three more are left.
    Bytes past_end = cat({{0xFF, 0xD8}, {0xFF, 0xDB, 0x10, 0x00, 1, 2, 3}});
    // The largest block allowed: 0xFFF7 plus 8 is exactly 0xFFFF, the most a 16-bit length can
    // hold. One byte more, as in the next block, has to be refused.
    Bytes largest(0xFFF7, 0);
    std::copy(kTiff.begin(), kTiff.end(), largest.begin());
    Bytes too_large(0xFFF8, 0);
    std::copy(kTiff.begin(), kTiff.end(), too_large.begin());

    EXPECT_FALSE(insert_exif_segment(len0, kTiff));
    EXPECT_FALSE(insert_exif_segment(len1, kTiff));
    EXPECT_FALSE(insert_exif_segment(past_end, kTiff));
    EXPECT_FALSE(insert_exif_segment(Bytes{0xFF}, kTiff));
    EXPECT_FALSE(insert_exif_segment(Bytes{0x89, 'P', 'N', 'G'}, kTiff));
    EXPECT_FALSE(insert_exif_segment(jpeg, Bytes{'I', 'I', 42}));
    // Long enough for a header, so only the wrong byte-order mark can cause the refusal, unlike
    // the three-byte block above it.
    EXPECT_FALSE(insert_exif_segment(jpeg, Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}));
    EXPECT_FALSE(insert_exif_segment(jpeg, too_large));

    const auto out = insert_exif_segment(jpeg, largest);
    ASSERT_TRUE(out);
    // The length field follows 2 bytes of FF D8, the APP0 segment and the 2-byte marker, hence the
    // added 4.
    EXPECT_EQ((*out)[kApp0.size() + 4], 0xFF);  // length 0xFFFF: the block plus 8
    EXPECT_EQ((*out)[kApp0.size() + 5], 0xFF);

    // A walk that stops on a byte other than FF copies the rest unchanged.
    const Bytes odd = cat({{0xFF, 0xD8}, kApp0, {0x00, 0x01, 0x02, 0x03, 0x04}});
    // Five bytes remain after APP0, so the walk stops because of the value 00 and not for lack of
    // data, and the new segment goes in at that point.
    EXPECT_EQ(insert_exif_segment(odd, kTiff),
              cat({{0xFF, 0xD8}, kApp0, app1_exif(kTiff), {0x00, 0x01, 0x02, 0x03, 0x04}}));
}

}  // namespace
}  // namespace qvx
