/*
 * Runs find_box over small byte strings held in a MemorySource. The first test checks which boxes
 * a walk sees from different ranges of one file; the second is a table of size forms and broken
 * headers. Expected ranges are absolute offsets, from the payload's first byte to the box's end.
 */
#include "qvx-core/metadata/iso_box.hpp"

#include <gtest/gtest.h>

#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx::metadata {
namespace {

using namespace testing;

std::optional<BoxRange> find_in(const Bytes& bytes, const char (&type)[5], std::uint64_t start,
                                std::uint64_t end) {
    MemorySource src(bytes);
    return find_box(src, fourcc(type), start, end);
}

TEST(FindBox, WalksSiblingHeadersWithoutDescending) {
    const Bytes inner = box("mvhd", Bytes(4, 0));
    // The boxes span [0, 20), [20, 40) and [40, 50), and the inner mvhd spans [28, 40). Payloads
    // start 8 bytes after each box does.
    const Bytes file =
        concat({box("ftyp", Bytes(12, 0)), box("moov", inner), box("mvhd", Bytes(2, 0))});
    const std::uint64_t n = file.size();
    // The mvhd inside moov is not seen from the top level; the one after it is.
    EXPECT_EQ(find_in(file, "mvhd", 0, n), (BoxRange{48, n}));
    EXPECT_EQ(find_in(file, "moov", 0, n), (BoxRange{28, 40}));
    EXPECT_EQ(find_in(file, "ftyp", 0, n), (BoxRange{8, 20}));
    EXPECT_EQ(find_in(file, "mvhd", 28, 36), std::nullopt);  // the inner box overruns the range
    // With the range set to the payload of moov, the inner box is found: this is how a caller
    // descends.
    EXPECT_EQ(find_in(file, "mvhd", 28, 40), (BoxRange{36, 40}));
    EXPECT_EQ(find_in(file, "free", 0, n), std::nullopt);
}

TEST(FindBox, SizeFormsAndLimits) {
    struct Case {
        const char* name;
        Bytes file;
        std::uint64_t start, end;
        std::optional<BoxRange> expected;
    };
    Bytes size_zero = box("free", Bytes(4, 0));
    append(size_zero, {0, 0, 0, 0, 'm', 'o', 'o', 'v', 1, 2, 3, 4, 5, 6});
    Bytes oversize = box("free", Bytes(4, 0));
    append(oversize, {0, 0, 0, 99, 'm', 'o', 'o', 'v', 1, 2});
    // A whole moov box follows the bad header, so a walk that skipped ahead instead of stopping
    // would find it.
    Bytes undersize = {0, 0, 0, 4, 'f', 'r', 'e', 'e'};
    append(undersize, box("moov", {}));
    // Only 12 bytes exist, so the 64-bit size is cut off after its first four.
    Bytes short_large = {0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 0, 0};
    const Case cases[] = {
        {"size 0 runs to the end of the range", size_zero, 0, 26, BoxRange{20, 26}},
        {"size 0 runs to the end given, not the file", size_zero, 0, 22, BoxRange{20, 22}},
        {"64-bit size", concat({box("free", {}), box("moov", Bytes(9, 0), true)}), 0, 33,
         BoxRange{24, 33}},
        {"size larger than what remains stops the search", oversize, 0, 22, std::nullopt},
        {"size smaller than its header stops the search", undersize, 0, 16, std::nullopt},
        {"64-bit size needs all 16 header bytes", short_large, 0, 12, std::nullopt},
        {"range of 7 bytes", box("moov", {}), 0, 7, std::nullopt},
        {"end before start", box("moov", {}), 8, 0, std::nullopt},
        {"range past the end of the source", box("free", {}), 0, 100, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_in(c.file, "moov", c.start, c.end), c.expected) << c.name;
}

}  // namespace
}  // namespace qvx::metadata
