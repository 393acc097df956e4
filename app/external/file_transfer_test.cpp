#include "app/external/file_transfer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Whichever way a batch is flushed (the whole file system once for many small files, each
// file and folder on its own for a few large ones), every copy lands whole under its name in
// its own folder, its folder's entry is reported durable, and no temporary is left.
TEST(PublishBatch, SmallOrLargeEveryCopyLandsWholeAndDurable) {
    const std::size_t mib = 1024 * 1024;
    const struct {
        const char* label;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"many small files", {10'000, 0, 70'000, 3 * mib}},
        {"a few large files", {40 * mib, kFlushEachFileBytes, 40 * mib + 1}},
        {"one file", {5 * mib}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing_support::TempDir dir;
        const std::filesystem::path dest = dir.path() / "dest";
        std::filesystem::create_directories(dest / "DCIM");
        fs::ChunkCopier copier(kCopyChunkBytes);
        PublishBatch batch;
        std::vector<std::filesystem::path> sources;
        std::vector<std::filesystem::path> targets;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string name = "VID_" + std::to_string(i) + ".mp4";
            sources.push_back(dir.path() / name);
            std::ofstream(sources.back(), std::ios::binary)
                << std::string(c.sizes[i], static_cast<char>('a' + i));
            // Every other file in a folder of its own.
            targets.push_back(i % 2 == 0 ? dest / name : dest / "DCIM" / name);
            auto copy = copy_to_temporary(sources.back(), targets.back(), copier, nullptr, {});
            ASSERT_TRUE(copy);
            auto place = place_of(targets.back());
            ASSERT_TRUE(place);
            batch.add(i, std::move(*copy), std::move(*place), {});
        }
        const auto outcomes = batch.publish();
        ASSERT_EQ(outcomes.size(), c.sizes.size());
        for (const PublishBatch::Outcome& out : outcomes) {
            EXPECT_TRUE(out.published) << out.target;
            EXPECT_TRUE(out.folder_durable) << out.target;
            EXPECT_EQ(out.target, targets[out.index]);
            EXPECT_EQ(out.bytes, c.sizes[out.index]);
            EXPECT_TRUE(same_bytes(sources[out.index], out.place)) << out.target;
        }
        EXPECT_TRUE(batch.empty());
        std::size_t entries = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dest))
            entries += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(entries, c.sizes.size());  // no temporary left beside them
    }
}

}  // namespace
}  // namespace qvx::external
