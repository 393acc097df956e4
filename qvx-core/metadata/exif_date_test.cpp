/*
 * Pins down the date and offset parsers with tables of accepted and rejected texts, then checks
 * trimming and the pairing of fields on top of them. The tables call the parsers directly with
 * untrimmed input, so strictness shows there, while tolerance for padding is tested through
 * trimming and candidates. Expected times are built from one midnight constant plus seconds of the
 * day.
 */
#include "qvx-core/metadata/exif_date.hpp"

#include <gtest/gtest.h>

namespace qvx::metadata {
namespace {

// 19552 days of 86400 seconds; 09:30 adds 34200.
constexpr std::int64_t kJuly14 = 1689292800;  // 2023-07-14 00:00:00

TEST(ParseOffset, Table) {
    // Rejected rows cover lower case, a missing sign, wrong digit counts, a misplaced colon and
    // out-of-range values. The last row holds Arabic-Indic digits, which are not ASCII.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"+09:00", 32400},
        {"+0900", 32400},
        {"+09", 32400},
        {"-03:00", -10800},
        {"-0330", -12600},
        {"+05:45", 20700},
        {"Z", 0},
        {"-00:00", 0},
        {"+23:59", 86340},
        {"", std::nullopt},
        {"z", std::nullopt},
        {"+9:00", std::nullopt},
        {"09:00", std::nullopt},
        {"0900", std::nullopt},
        {"+09:00:00", std::nullopt},
        {"+24:00", std::nullopt},
        {"+09:60", std::nullopt},
        {"+0:900", std::nullopt},
        {"+09:0", std::nullopt},
        {"+090", std::nullopt},
        {"+", std::nullopt},
        {"+0a:00", std::nullopt},
        {"+09.00", std::nullopt},
        {"+\xd9\xa0\xd9\xa9", std::nullopt},
    };
    // Streaming the text names the failing row, as all rows share one assertion.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_offset(text), expected) << text;
}

TEST(ParseExifDate, Table) {
    // One-digit fields are accepted except in the year. The rows for 29 February differ only by
    // leap year, and the 1969 row checks that times before the epoch go negative.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"2023:07:14 09:30:00", kJuly14 + 34200},
        {"2023:7:14 9:30:0", kJuly14 + 34200},
        {"1969:12:31 23:59:59", -1},
        {"2024:02:29 00:00:00", 1709164800},
        {"2023:02:29 00:00:00", std::nullopt},
        {"2023:13:01 00:00:00", std::nullopt},
        {"2023:00:10 00:00:00", std::nullopt},
        {"2023:07:14 24:00:00", std::nullopt},
        {"2023:07:14 23:60:00", std::nullopt},
        {"2023:07:14 23:00:60", std::nullopt},
        {"0000:00:00 00:00:00", std::nullopt},
        {"    :  :     :  :  ", std::nullopt},
        {"2023:07:14 09:30:00.123", std::nullopt},
        {"2023:07:14 09:30:00+09:00", std::nullopt},
        {"2023-07-14 09:30:00", std::nullopt},
        {"2023:07:14T09:30:00", std::nullopt},
        {"23:07:14 09:30:00", std::nullopt},
        {"2023:07:14", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_exif_date(text), expected) << text;
}

TEST(TrimField, RemovesWhiteSpaceAndControlsAtBothEnds) {
    EXPECT_EQ(trim_field("  2023:07:14 09:30:00  "), "2023:07:14 09:30:00");
    // The explicit length of 21 keeps the two NULs after the 19 visible characters; a plain
    // literal would stop at the first.
    EXPECT_EQ(trim_field(std::string("2023:07:14 09:30:00\0\0", 21)), "2023:07:14 09:30:00");
    EXPECT_EQ(trim_field("\t\x01+09:00\xc2\x85\xe3\x80\x80"), "+09:00");  // U+0085, U+3000
    EXPECT_EQ(trim_field("a b"), "a b");
    EXPECT_EQ(trim_field("\xff"), "\xef\xbf\xbd");  // invalid bytes become U+FFFD, kept
    // Nothing survives here, so the result is an empty string.
    EXPECT_EQ(trim_field(" \x7f "), "");
}

TEST(DateCandidates, PairsInOrderSkippingUnusableDates) {
    auto text = [](const char* s) { return FieldText{true, std::string(s)}; };
    ExifDateFields f;
    // A blank date template still has its colons after trimming, so it fails in the parser and its
    // valid offset goes unused.
    f.date_time_original = text("    :  :     :  :  ");
    f.offset_time_original = text("+09:00");
    f.date_time_digitized = text("2023:07:14 09:30:00  ");
    // Trims to "+9:00", which lacks a second hour digit, so the candidate below has no offset.
    f.offset_time_digitized = text(" +9:00");
    EXPECT_EQ(date_candidates(f), (std::vector<DateCandidate>{{kJuly14 + 34200, std::nullopt}}));

    f.date_time_original = text(std::string("2023:07:14 09:30:00\0", 20).c_str());
    f.offset_time_digitized = text("-0300");
    // The original pair now leads, using the +09:00 set earlier (32400), and the same wall time
    // appears twice with different offsets.
    EXPECT_EQ(date_candidates(f),
              (std::vector<DateCandidate>{{kJuly14 + 34200, 32400}, {kJuly14 + 34200, -10800}}));
    EXPECT_TRUE(date_candidates(ExifDateFields{}).empty());
}

}  // namespace
}  // namespace qvx::metadata
