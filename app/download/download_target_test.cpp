#include "app/download/download_target.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::download {
namespace {

TEST(DownloadTargetPath, NamesAreOneSafeComponentOfTheDestination) {
    EXPECT_EQ(download_target_path("/d", "IMG.JPG").value(), std::filesystem::path("/d/IMG.JPG"));
    EXPECT_EQ(download_target_path("/d/", "a:b.jpg").value(), std::filesystem::path("/d/a_b.jpg"));
    // Separators and parent references never leave the destination.
    EXPECT_EQ(download_target_path("/d", "../x.jpg").value(), std::filesystem::path("/d/___x.jpg"));
    EXPECT_EQ(download_target_path("/d", "/etc/passwd").value(),
              std::filesystem::path("/d/_etc_passwd"));
    EXPECT_EQ(download_target_path("/d", "..").error(), TargetError::unusable_name);
    EXPECT_EQ(download_target_path("/d", "   ").error(), TargetError::unusable_name);
}

TEST(DownloadTargetPath, LinuxLimitsNotWindowsOnes) {
    // A long phone name in a short folder: cut by the naming rules, never refused.
    const auto long_name = download_target_path("/d", std::string(300, 'n') + ".jpg");
    ASSERT_TRUE(long_name);
    EXPECT_LE(long_name->filename().native().size(), 255u);
    // Far past the old 230-unit cap, still within the system's path limit.
    const std::string deep = "/" + std::string(3000, 'd');
    EXPECT_TRUE(download_target_path(deep, std::string(100, 'n') + ".jpg"));
    // The path of the temporary written beside the target counts too (24 bytes more).
    const std::string deeper = "/" + std::string(3900, 'd');
    EXPECT_TRUE(download_target_path(deeper, std::string(60, 'n') + ".jpg"));  // 4029 + 24
    EXPECT_EQ(download_target_path(deeper, std::string(180, 'n') + ".jpg").error(),
              TargetError::path_too_long);  // 4089 + 24
}

// A planned name is written as planned: a replacement's temporary past 200 bytes stays whole (cut,
// it would name another photo), and a name that is not safe as it stands is refused, never
// changed into another one.
TEST(PlannedTargetPath, WritesThePlannedNameOrNothing) {
    const std::string temporary = "_qvx_replace_" + std::string(196, 'n') + ".jpg";  // 213 bytes
    EXPECT_EQ(planned_target_path("/d", temporary).value(),
              std::filesystem::path("/d") / temporary);
    const std::string longest = std::string(251, 'n') + ".jpg";
    EXPECT_EQ(planned_target_path("/d", longest).value(), std::filesystem::path("/d") / longest);
    for (const std::string& refused :
         {std::string("a:b.jpg"), std::string("../x.jpg"), std::string(".hidden"),
          std::string("x.jpg "), std::string("con.jpg"), longest + "x", std::string()})
        EXPECT_EQ(planned_target_path("/d", refused).error(), TargetError::unusable_name)
            << refused;
}

TEST(InsideDestination, ResolvesLinks) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "dest/sub");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "dest/out");
    EXPECT_TRUE(inside_destination(dir.path() / "dest", dir.path() / "dest"));
    EXPECT_TRUE(inside_destination(dir.path() / "dest/", dir.path() / "dest/sub"));
    EXPECT_FALSE(inside_destination(dir.path() / "dest", dir.path() / "dest/out"));
    EXPECT_FALSE(inside_destination(dir.path() / "dest", dir.path() / "missing"));
}

TEST(TemporarySuffix, MixesClockProcessAndCounter) {
    EXPECT_EQ(temporary_suffix(0, 0, 0), 0u);
    const std::uint64_t x = (0x1122334455667788ULL ^ (7ULL << 32)) + 3 * 0x9e3779b97f4a7c15ULL;
    EXPECT_EQ(temporary_suffix(0x1122334455667788ULL, 7, 3),
              static_cast<std::uint32_t>(x ^ (x >> 32)));
    EXPECT_NE(next_temporary_suffix(), next_temporary_suffix());
}

}  // namespace
}  // namespace qvx::download
