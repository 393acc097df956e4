/*
 * Checks stamps under fixed offsets, including day changes and offsets of a day or more.
 */
#include <gtest/gtest.h>

#include "qvx-core/dates.hpp"

namespace qvx {
namespace {

TEST(FormatStamp, FixedOffsets) {
    const DateTime t = DateTime::from_unix(1689294600);  // 2023-07-14 00:30:00 UTC
    EXPECT_EQ(format_stamp(0, t), "20230714_003000");
    EXPECT_EQ(format_stamp(-3 * 3600, t), "20230713_213000");
    EXPECT_EQ(format_stamp(9 * 3600, t), "20230714_093000");
    EXPECT_EQ(format_stamp(90000, t), "20230714_003000");  // out of range counts as UTC
    EXPECT_EQ(format_stamp(-86400, t), "20230714_003000");
    // One second before the epoch belongs to the previous day, so the split must round down, not
    // towards zero.
    EXPECT_EQ(format_stamp(0, DateTime::from_unix(-1)), "19691231_235959");
}

}  // namespace
}  // namespace qvx
