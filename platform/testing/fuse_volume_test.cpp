#include "platform/testing/fuse_volume.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace qvx::testing_support {
namespace {

class FuseVolumeTest : public ::testing::TestWithParam<FuseFs> {};

// The volume behaves as a card does: names fold case, and two spellings of one file may carry two
// inode numbers, which is what the tests on it rely on.
TEST_P(FuseVolumeTest, MountsAFoldingVolumeAndCleansUp) {
    std::filesystem::path mount_point;
    {
        auto v = FuseVolume::mount(GetParam());
        if (!v)
            GTEST_SKIP() << "FUSE volume refused by this machine: " << v.error();
        mount_point = (*v)->path();
        std::ofstream((*v)->path() / "IMG.JPG") << "photo";
        struct stat st {};
        EXPECT_EQ(::lstat(((*v)->path() / "img.jpg").c_str(), &st), 0) << (*v)->name();
        ASSERT_EQ(
            std::rename(((*v)->path() / "IMG.JPG").c_str(), ((*v)->path() / "img.jpg").c_str()), 0);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator((*v)->path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"img.jpg"});
        EXPECT_EQ((*v)->unmount(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(mount_point));
}

INSTANTIATE_TEST_SUITE_P(Cards, FuseVolumeTest, ::testing::Values(FuseFs::fat32, FuseFs::exfat),
                         [](const auto& p) {
                             return p.param == FuseFs::fat32 ? std::string("Fat32")
                                                             : std::string("Exfat");
                         });

}  // namespace
}  // namespace qvx::testing_support
