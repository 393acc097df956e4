/*
 * Checks the folder order, the descent rule and path joining on literal names, without touching a
 * file system. The sort case runs the comparator through a real sort, so it covers ranks and the
 * tie-break by text together.
 */
#include "qvx-device/folder_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qvx::device {
namespace {

TEST(FolderOrder, RankedFoldersFirstThenLowerCasedNames) {
    // "Downloads" is not the table's "download", so it sorts among the other names. "Álbum" comes
    // last because its lower-cased form begins with byte 0xC3, which is above every ASCII letter.
    std::vector<std::string> names = {"Zeta",      "Music",    "android", "DCIM",     "Downloads",
                                      "alpha",     "Download", "Movies",  "Pictures", "Recordings",
                                      "Documents", "Álbum",    "Alpha2"};
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return folder_order(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"DCIM", "Pictures", "Movies", "Download",
                                               "Documents", "Music", "Recordings", "android",
                                               "alpha", "Alpha2", "Downloads", "Zeta", "Álbum"}));
    EXPECT_EQ(folder_rank("DcIm"), 0);
    EXPECT_EQ(folder_rank("downloads"), 8);
    EXPECT_FALSE(folder_order("a", "A"));  // equal after lower-casing: neither sorts first
    EXPECT_FALSE(folder_order("A", "a"));
}

TEST(ShouldDescend, HiddenAndAndroidRules) {
    EXPECT_FALSE(should_descend(".thumbnails", "DCIM"));
    // An empty parent is the root, where the hidden-name rule holds too.
    EXPECT_FALSE(should_descend(".x", ""));
    EXPECT_TRUE(should_descend("Camera", "DCIM"));
    EXPECT_TRUE(should_descend("MEDIA", "Android"));
    EXPECT_FALSE(should_descend("data", "ANDROID"));
    EXPECT_FALSE(should_descend("obb", "android"));
    EXPECT_TRUE(should_descend("data", "Storage/Android"));  // only a top-level Android folder
    EXPECT_TRUE(should_descend("Android", ""));
}

TEST(JoinPath, EmptySides) {
    EXPECT_EQ(join_path("a", "b"), "a/b");
    EXPECT_EQ(join_path("", "b"), "b");
    EXPECT_EQ(join_path("a", ""), "a");
    EXPECT_EQ(join_path("", ""), "");
}

}  // namespace
}  // namespace qvx::device
