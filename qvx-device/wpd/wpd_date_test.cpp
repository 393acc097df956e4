/*
 * Checks the date and format-code readers on values built by hand. The date cases go through one
 * helper that stores a value as a property and reads it back, with a time zone given as a plain
 * function, so results do not depend on the zone of the machine.
 */
#include "qvx-device/wpd/wpd_date.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qvx::device {
namespace {

using pd::PropertyKey;

std::optional<DateTime> date_of(pd::PropertyValue v, const LocalToUtc& tz) {
    pd::PropertyValues values;
    values.set(PropertyKey::DateCreated, std::move(v));
    return read_wpd_date(values, PropertyKey::DateCreated, tz);
}

// A fixed zone three hours behind UTC.
const LocalToUtc kMinus3 = [](std::int64_t wall) { return std::optional(wall + 3 * 3600); };

TEST(ReadWpdDate, AutomationDatesAreLocalWallTime) {
    // 2023-06-15 12:30:00 local is day 45092.5208333...
    const double day = 45092.0 + (12 * 3600 + 30 * 60) / 86400.0;
    // Day 45092 is 19523 days after the epoch, so the wall clock reads 1686832200; the zone then
    // adds 10800 seconds.
    const auto d = date_of(pd::OleDate{day}, kMinus3);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->unix_seconds(), 1686832200 + 3 * 3600);  // 15:30:00Z
    EXPECT_EQ(d->nanos, 0u);
    // Half a second rounds to the next second.
    EXPECT_EQ(date_of(pd::OleDate{25569.0 + 10.5 / 86400.0}, kMinus3)->unix_seconds(),
              11 + 3 * 3600);
}

TEST(ReadWpdDate, RejectedValues) {
    const std::vector<pd::PropertyValue> none = {
        pd::OleDate{0.0},
        pd::OleDate{-1.5},
        pd::OleDate{std::numeric_limits<double>::quiet_NaN()},
        pd::OleDate{std::numeric_limits<double>::infinity()},
        pd::OleDate{20000.0},                 // 1954
        pd::OleDate{25569.0},                 // exactly 1970-01-01 00:00 in UTC
        pd::OleDate{3000000.0},               // past year 9999
        pd::FileTime{116444736000000000ull},  // exactly the epoch
        pd::FileTime{0},
        std::string("2023-01-01"),
        std::uint64_t{1686832200},
        pd::ErrorValue{pd::hr::fail},
    };
    // With no offset, day 25569 lands exactly on 0 and is refused; kMinus3 would move it to 10800
    // and let it through.
    const LocalToUtc utc = [](std::int64_t w) { return std::optional(w); };
    for (const auto& v : none)
        EXPECT_EQ(date_of(v, utc), std::nullopt) << v.index();
    pd::PropertyValues empty;
    EXPECT_EQ(read_wpd_date(empty, PropertyKey::DateModified, utc), std::nullopt);
    // A local time the zone cannot convert.
    EXPECT_EQ(
        date_of(pd::OleDate{45092.0}, [](std::int64_t) { return std::optional<std::int64_t>(); }),
        std::nullopt);
}

TEST(ReadWpdDate, FileTimesAreUtcWithTheirFraction) {
    // Past the epoch this leaves 1686832200 whole seconds and 1234567 ticks of 100 ns, that is
    // 123456700 ns.
    const std::uint64_t ticks = 116444736000000000ull + 1686832200ull * 10'000'000 + 1234567;
    const auto d = date_of(pd::FileTime{ticks}, kMinus3);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->unix_seconds(), 1686832200);
    EXPECT_EQ(d->nanos, 123456700u);
    // One tick after the epoch is kept although its whole seconds are 0, because file times are
    // compared in ticks.
    EXPECT_EQ(date_of(pd::FileTime{116444736000000001ull}, kMinus3)->nanos, 100u);
}

TEST(FormatCode, OnlyFormatShapedIdentifiers) {
    EXPECT_EQ(format_code(pd::format_guid(0x3801)), 0x3801);
    pd::Guid low = pd::format_guid(0xB982);
    low.data1 |= 0x1234;  // the lower half of the first group is ignored
    EXPECT_EQ(format_code(low), 0xB982);
    pd::Guid other = pd::format_guid(0x3801);
    // One flipped bit in the last byte is enough to refuse the identifier, even with a valid code
    // in the first group.
    other.data4[7] ^= 1;
    EXPECT_EQ(format_code(other), std::nullopt);
    EXPECT_EQ(format_code(pd::content_type::folder), std::nullopt);
    EXPECT_EQ(format_code(std::unexpected(pd::Failure{})), std::nullopt);
}

}  // namespace
}  // namespace qvx::device
