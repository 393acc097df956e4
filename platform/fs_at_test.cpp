#include "platform/fs_at.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/testing/fuse_volume.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

using testing_support::FuseFs;
using testing_support::FuseVolume;

std::string read_file(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the renames run: a folder on the build folder's disk, or a FUSE card.
struct Place {
    const char* name;
    std::optional<FuseFs> card;
    NoReplaceWay learnt;  // what the first rename of a file there learns
};

class RenameWayTest : public ::testing::TestWithParam<Place> {};

// The way learnt by the first rename is the one the renames after it use, and none of them
// ever replaces a name that is taken, whichever way it took.
TEST_P(RenameWayTest, LearnsTheWayAndNeverReplaces) {
    testing_support::TempDir disk;
    std::unique_ptr<FuseVolume> volume;
    Path root = disk.path();
    if (GetParam().card) {
        auto mounted = FuseVolume::mount(*GetParam().card);
        if (!mounted)
            GTEST_SKIP() << "FUSE volume refused by this machine: " << mounted.error();
        volume = std::move(*mounted);
        root = volume->path();
    }
    for (const char* name : {"A.JPG", "B.JPG", "C.JPG", "TAKEN.JPG"})
        std::ofstream(root / name, std::ios::binary) << name;
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);

    NoReplaceWay way = NoReplaceWay::untried;
    ASSERT_TRUE(rename_no_replace_at(dir, "A.JPG", dir, ".hidden-a", way));
    EXPECT_EQ(way, GetParam().learnt);
    ASSERT_TRUE(rename_no_replace_at(dir, "B.JPG", dir, ".hidden-b", way));
    EXPECT_EQ(way, GetParam().learnt);
    // A taken name stays whole, and so does the file that was to take it.
    const auto refused = rename_no_replace_at(dir, "C.JPG", dir, "TAKEN.JPG", way);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    // A source that is gone is told as gone.
    const auto gone = rename_no_replace_at(dir, "NONE.JPG", dir, ".hidden-n", way);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ENOENT);
    ::close(dir);

    EXPECT_EQ(read_file(root / ".hidden-a"), "A.JPG");
    EXPECT_EQ(read_file(root / ".hidden-b"), "B.JPG");
    EXPECT_EQ(read_file(root / "C.JPG"), "C.JPG");
    EXPECT_EQ(read_file(root / "TAKEN.JPG"), "TAKEN.JPG");
    EXPECT_FALSE(std::filesystem::exists(root / "A.JPG"));
    EXPECT_FALSE(std::filesystem::exists(root / "B.JPG"));
    if (volume) {
        EXPECT_EQ(volume->unmount(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, RenameWayTest,
    ::testing::Values(Place{"Disk", std::nullopt, NoReplaceWay::flag},
                      Place{"Fat32", FuseFs::fat32, NoReplaceWay::check_then_rename},
                      Place{"Exfat", FuseFs::exfat, NoReplaceWay::check_then_rename}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qvx::fs
