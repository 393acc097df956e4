#include "platform/fs_identity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/fuse_volume.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(SameEntry, OnlyOneNameOfOneFile) {
    testing_support::TempDir dir;
    const auto p = [&](const char* name) { return dir.path() / name; };
    std::ofstream(p("IMG.JPG")) << "a";
    std::ofstream(p("img.jpg")) << "b";
    std::ofstream(p("one")) << "c";
    stdfs::create_hard_link(p("one"), p("two"));
    stdfs::create_directory(p("dir"));
    stdfs::create_symlink(p("IMG.JPG"), p("link"));

    EXPECT_TRUE(same_entry(p("IMG.JPG"), p("IMG.JPG")));
    EXPECT_TRUE(same_entry(p("dir"), dir.path() / "dir/../dir"));
    EXPECT_FALSE(same_entry(p("IMG.JPG"), p("img.jpg"))) << "case-sensitive file system";
    EXPECT_FALSE(same_entry(p("one"), p("two"))) << "hard links leave one at a time";
    EXPECT_FALSE(same_entry(p("link"), p("IMG.JPG"))) << "a link is not its target";
    EXPECT_FALSE(same_entry(p("missing"), p("missing")));
}

// On a card served through FUSE the two spellings of one file carry two inode numbers: the
// folder's exact listing decides, so a case-only rename goes ahead and a real clash is refused.
TEST(SameEntry, CaseFoldingCardDecidesFromTheListing) {
    for (const auto kind : {testing_support::FuseFs::fat32, testing_support::FuseFs::exfat}) {
        auto volume = testing_support::FuseVolume::mount(kind);
        if (!volume)
            GTEST_SKIP() << "FUSE volume refused by this machine: " << volume.error();
        const auto p = [&](const char* name) { return (*volume)->path() / name; };
        std::ofstream(p("20240101_120000.JPG")) << "photo";
        std::ofstream(p("OTHER.JPG")) << "other";
        const char* fs_name = (*volume)->name();

        EXPECT_TRUE(same_entry(p("20240101_120000.JPG"), p("20240101_120000.jpg"))) << fs_name;
        EXPECT_FALSE(same_entry(p("20240101_120000.jpg"), p("20240101_120000.JPG"))) << fs_name;
        EXPECT_FALSE(same_entry(p("OTHER.JPG"), p("20240101_120000.jpg"))) << fs_name;

        EXPECT_FALSE(rename_no_replace(p("OTHER.JPG"), p("20240101_120000.jpg"))) << fs_name;
        ASSERT_TRUE(rename_no_replace(p("20240101_120000.JPG"), p("20240101_120000.jpg")))
            << fs_name;
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator((*volume)->path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"20240101_120000.jpg", "OTHER.JPG"})) << fs_name;
    }
}

// Whether two spellings are one file is what the file system resolves, beyond ASCII too: exFAT
// folds "É" and "é" by the up-case table on the card. With one file in the folder, any spelling
// that resolves at all resolves to it, and sameness must say exactly that; the file is never
// left elsewhere by the question. A case-only rename in a non-ASCII letter goes ahead, on any
// file system.
TEST(SameEntry, CaseFoldingCardAnswersAsTheCardResolvesBeyondAscii) {
    for (const auto kind : {testing_support::FuseFs::fat32, testing_support::FuseFs::exfat}) {
        auto volume = testing_support::FuseVolume::mount(kind);
        if (!volume)
            GTEST_SKIP() << "FUSE volume refused by this machine: " << volume.error();
        const char* fs_name = (*volume)->name();
        const auto p = [&](const std::string& name) { return (*volume)->path() / name; };
        const std::string stored = "FÉRIAS_20240101_120000.JPG";
        std::ofstream(p(stored)) << "photo";
        if (!exists_no_follow(p(stored)))
            continue;  // the FAT driver takes no name beyond ASCII: nothing to ask it
        for (const std::string spelling :
             {"Férias_20240101_120000.jpg", "férias_20240101_120000.JPG",
              "FERIAS_20240101_120000.JPG", "FÉRIAS_20240101_120000.jpg"}) {
            SCOPED_TRACE(spelling);
            const bool resolves = exists_no_follow(p(spelling));
            EXPECT_EQ(same_entry(p(stored), p(spelling)), resolves) << fs_name;
            std::vector<std::string> names;
            for (const auto& e : stdfs::directory_iterator((*volume)->path()))
                names.push_back(e.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{stored}) << fs_name;
        }
        if (kind == testing_support::FuseFs::exfat) {
            EXPECT_TRUE(exists_no_follow(p("Férias_20240101_120000.jpg"))) << "exFAT folds É";
        }

        const auto renamed = rename_no_replace(p(stored), p("Férias_20240101_120000.jpg"));
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator((*volume)->path()))
            names.push_back(e.path().filename().string());
        ASSERT_EQ(names.size(), 1u) << fs_name;
        EXPECT_EQ(renamed.has_value(), true) << fs_name;
        EXPECT_EQ(names[0], "Férias_20240101_120000.jpg") << fs_name;
    }
}

}  // namespace
}  // namespace qvx::fs
