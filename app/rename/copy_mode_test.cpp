// The copy mode when another program swaps the copy folder for a link while the run is under way
// (the folder moved aside, a link to a folder elsewhere put at its name): from the swap on, the
// copies that would go through it are not made, each with an issue naming the folder; nothing
// lands outside and every original stays where it was. And the copy mode stopped between two
// files by the process ending.
#include <gtest/gtest.h>

#include "app/rename/copy_mode.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::folder_rename {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing_support::FakeConverter;
using qvx::testing_support::FakeStamp;
using qvx::testing_support::TempDir;
using qvx::testing_support::tree_of;
using qvx::testing_support::write_file;

TEST(CopyMode, CopyFolderSwappedForALinkMidRunSendsNothingOutside) {
    constexpr int kFiles = 10;
    constexpr int kSwapAt = 4;  // right before the fourth copy
    TempDir root;
    const stdfs::path chosen = root.path() / "photos";
    const stdfs::path outside = root.path() / "outside";
    stdfs::create_directories(outside / "2023/01");
    write_file(outside / "theirs.txt", "outside file");
    ScanResult input;
    for (int i = 0; i < kFiles; ++i) {
        const std::string old_name = "IMG_" + std::to_string(i) + ".jpg";
        write_file(chosen / old_name, "photo " + std::to_string(i));
        input.renames.push_back({old_name, "2023/01/20230101_12000" + std::to_string(i) + ".jpg"});
    }
    const auto outside_before = tree_of(outside);
    const auto originals = tree_of(chosen);
    ApplyOptions options;
    options.english = true;
    FakeStamp stamp;
    FakeConverter converter;
    int copies = 0;
    const ApplyReport report =
        copy_renamed_files(chosen, input, options, stamp, &converter, [&](ApplyStep, auto) {
            if (++copies != kSwapAt)
                return;
            stdfs::rename(chosen / "renamed", chosen / "renamed.moved");
            stdfs::create_directory_symlink("../outside", chosen / "renamed");
        });

    EXPECT_EQ(tree_of(outside), outside_before);
    EXPECT_EQ(report.copied, kSwapAt - 1u);
    ASSERT_EQ(report.errors.size(), std::size_t(kFiles - kSwapAt + 1));
    for (const Issue& error : report.errors)
        EXPECT_EQ(error.kind, IssueKind{issue::FolderIsLink{"renamed"}}) << error.name;
    auto now = tree_of(chosen);
    for (const auto& [name, content] : originals)
        EXPECT_EQ(now[name], content) << name;
    for (int i = 0; i < kSwapAt - 1; ++i)
        EXPECT_EQ(now["renamed.moved/" + input.renames[i].new_name], "photo " + std::to_string(i));
}

// Stopped before the k-th file (conversions among them): exactly the files before it have their
// whole copy (a JPEG for a HEIC), nothing else is in the copy folder (no temporary), and the
// originals are untouched.
TEST(CopyMode, AStopBetweenTwoFilesLeavesOnlyWholeCopies) {
    constexpr int kFiles = 6;
    for (int k = 0; k <= kFiles; ++k) {
        SCOPED_TRACE("stopped before file " + std::to_string(k));
        TempDir root;
        const stdfs::path chosen = root.path() / "photos";
        ScanResult input;
        ApplyOptions options;
        options.english = true;
        for (int i = 0; i < kFiles; ++i) {
            const bool heic = i % 2 == 1;
            const std::string old_name = "IMG_" + std::to_string(i) + (heic ? ".HEIC" : ".jpg");
            write_file(chosen / old_name, "photo " + std::to_string(i));
            input.renames.push_back({old_name, "2023/2023010" + std::to_string(i) + ".jpg"});
            if (heic)
                options.convert.insert(old_name);
        }
        const auto originals = tree_of(chosen);
        FakeStamp stamp;
        FakeConverter converter;
        int started = 0;
        const ApplyReport report = copy_renamed_files(
            chosen, input, options, stamp, &converter, [&](ApplyStep, auto) { ++started; },
            [&] { return started >= k; });

        EXPECT_EQ(report.stopped, k < kFiles);
        EXPECT_EQ(report.copied, std::uint64_t(k));
        EXPECT_EQ(report.converted, std::uint64_t(k / 2));
        EXPECT_TRUE(report.errors.empty());
        auto expected = originals;
        for (int i = 0; i < k; ++i)
            expected["renamed/" + input.renames[i].new_name] =
                (i % 2 == 1 ? "jpeg:photo " : "photo ") + std::to_string(i);
        auto now = tree_of(chosen);
        now.erase("_rename_log.csv");
        EXPECT_EQ(now, expected);
    }
}

}  // namespace
}  // namespace qvx::folder_rename
