#include "app/external/file_transfer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/fs.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::external {
namespace {

TEST(CreateTemporaryCopy, NamedBesideTheTargetAndRemovedUnlessReleased) {
    testing_support::TempDir dir;
    const auto target = dir.path() / "IMG_0001.JPG";
    std::filesystem::path made;
    {
        auto temp = create_temporary_copy(target, [] { return 0x0a1b2c3du; });
        ASSERT_TRUE(temp);
        EXPECT_GE(temp->fd(), 0);
        made = temp->path();
        EXPECT_EQ(made, dir.path() / ".IMG_0001.JPG.quonderavelix-0a1b2c3d.part");
        EXPECT_TRUE(std::filesystem::is_regular_file(made));
    }
    EXPECT_FALSE(std::filesystem::exists(made));
}

TEST(CreateTemporaryCopy, GivesUpAfterSixteenTakenNames) {
    testing_support::TempDir dir;
    const auto target = dir.path() / "a.jpg";
    for (std::uint32_t n = 0; n < 17; ++n)
        std::ofstream(dir.path() / temporary_copy_name("a.jpg", n)) << "old";
    std::uint32_t next = 0;
    auto temp = create_temporary_copy(target, [&] { return next++; });
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error(), EEXIST);
    EXPECT_EQ(next, 16u);  // the seventeenth name is never tried

    std::filesystem::remove(dir.path() / temporary_copy_name("a.jpg", 15));
    next = 0;
    auto found = create_temporary_copy(target, [&] { return next++; });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path().filename(), temporary_copy_name("a.jpg", 15));
    for (std::uint32_t n = 0; n < 17; ++n)  // the names that were there are left as they were
        if (n != 15) {
            std::ifstream in(dir.path() / temporary_copy_name("a.jpg", n));
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
        }
}

// What the path-length checks count is what the creator names.
TEST(CreateTemporaryCopy, NameLengthIsKnownWithoutNamingOne) {
    for (const std::size_t bytes : {0, 1, 12, 225, 226, 227, 255})
        EXPECT_EQ(temporary_copy_name_bytes(bytes),
                  temporary_copy_name(std::string(bytes, 'n'), 0xffffffffu).size())
            << bytes;
}

TEST(CopyToTemporary, KeepsBothTimesOfTheSource) {
    testing_support::TempDir dir;
    const auto source = dir.path() / "a.jpg";
    std::ofstream(source) << "photo";
    ASSERT_TRUE(fs::set_times(source, 1'500'000'000'000'000'000, 1'577'836'800'000'000'000));
    fs::ChunkCopier copier(kCopyChunkBytes);
    auto copy = copy_to_temporary(source, dir.path() / "b.jpg", copier, nullptr, {});
    ASSERT_TRUE(copy);
    const auto st = fs::stat(copy->path(), false);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->times.modified_ns, 1'577'836'800'000'000'000);
    // Given, not left out: a FUSE exFAT driver drops the modification time with it.
    EXPECT_EQ(st->times.accessed_ns, 1'500'000'000'000'000'000);
}

}  // namespace
}  // namespace qvx::external
