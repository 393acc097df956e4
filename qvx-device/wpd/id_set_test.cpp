/*
 * Tests that the set accepts an id once and still finds it after the table is rebuilt, with ids
 * from 0 to 5,000 bytes long.
 */
#include "qvx-device/wpd/id_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvx::device {
namespace {

TEST(IdSet, EachIdOnceWhateverItsLengthAndAcrossGrowth) {
    IdSet set;
    const std::string long_id(5000, 'x');
    // The last id extends the first by one character, so a comparison that stopped at the shorter
    // length would confuse them.
    for (const std::string& id :
         std::vector<std::string>{"f:/DCIM/a.jpg", "", "d:/DCIM", long_id, "f:/DCIM/a.jpg2"}) {
        EXPECT_FALSE(set.contains(id)) << id;
        EXPECT_TRUE(set.insert(id)) << id;
        EXPECT_FALSE(set.insert(id)) << id;
        EXPECT_TRUE(set.contains(id)) << id;
    }
    // Many more, so the table grows several times; every earlier id is still found once.
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(set.insert("f:/DCIM/100CAMERA/IMG_" + std::to_string(i) + ".JPG")) << i;
    for (int i = 0; i < 20000; ++i)
        ASSERT_FALSE(set.insert("f:/DCIM/100CAMERA/IMG_" + std::to_string(i) + ".JPG")) << i;
    EXPECT_TRUE(set.contains(long_id));
    EXPECT_TRUE(set.contains(""));
    EXPECT_FALSE(set.contains("f:/DCIM/100CAMERA/IMG_20000.JPG"));
    // The 5 ids above plus 20,000 numbered ones; refused repeats do not count.
    EXPECT_EQ(set.size(), 20005u);
}

}  // namespace
}  // namespace qvx::device
