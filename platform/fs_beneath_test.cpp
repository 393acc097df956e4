/*
 * Checks the opening of folders beneath a root against real links, files and folders on disk. A
 * table of paths runs through both the public function and the walk called directly, each time in
 * a fresh tree, comparing the error, the list of folders made and the untouched folder outside.
 * Two further tests cover a missing folder without `create` and a root that is itself a link.
 */
#include "platform/fs_beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

namespace stdfs = std::filesystem;

// Both ways of opening: the kernel's one step and the walk it falls back to.
Result<OwnedFd> open_by(bool walk, const Path& root, std::string_view rel, bool create,
                        std::vector<std::string>* created) {
    // With `create` set, a missing folder or an ENOTDIR still ends in the walk on this branch too;
    // only the other branch skips the single-step attempt altogether.
    if (!walk)
        return open_dir_beneath(root, rel, create, created);
    // The walk expects a path already checked, so the check is made here for both ways to answer
    // EINVAL alike.
    if (!is_plain_relative(rel))
        return std::unexpected(OsError{EINVAL});
    OwnedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return detail::open_dir_by_walk(std::move(dir), std::string(rel), create, created);
}

struct LinkCase {
    const char* what;
    const char* relative;  // the folder asked for, beneath "photos"
    int error;             // 0: opened
    // What must be reported as made, in order; empty for the failing cases and for a folder that
    // already exists.
    std::vector<std::string> created;
};

TEST(FsBeneath, NeverFollowsALinkAndListsWhatItMade) {
    const std::vector<LinkCase> cases = {
        {"link at the first component", "2023/01", ELOOP, {}},
        {"link below a real folder", "real/link/x", ELOOP, {}},
        {"link at the last component", "real/link", ELOOP, {}},
        {"a file in the way", "file.jpg/x", ENOTDIR, {}},
        {"new folders", "2024/02", 0, {"2024", "2024/02"}},
        {"existing folder", "real", 0, {}},
        {"dot-dot", "../outside", EINVAL, {}},
        {"empty component", "a//b", EINVAL, {}},
    };
    for (const bool walk : {false, true}) {
        for (const LinkCase& c : cases) {
            // A new tree for each case and way: were "2024/02" left from the first pass, the
            // second would find it and report nothing made.
            testing_support::TempDir tmp;
            const stdfs::path root = tmp.path() / "photos";
            const stdfs::path outside = tmp.path() / "outside";
            stdfs::create_directories(root / "real");
            stdfs::create_directories(outside);
            // A relative link resolves from the folder holding it, so this one climbs one level
            // out of "photos", and the one inside "real" climbs two.
            stdfs::create_directory_symlink("../outside", root / "2023");
            stdfs::create_directory_symlink("../../outside", root / "real" / "link");
            std::ofstream(root / "file.jpg") << "x";

            std::vector<std::string> created;
            const auto r = open_by(walk, root, c.relative, true, &created);
            const std::string label = std::string(c.what) + (walk ? " (walk)" : "");
            if (c.error == 0) {
                ASSERT_TRUE(r) << label << ": " << r.error().code;
                EXPECT_TRUE(stdfs::is_directory(root / c.relative)) << label;
            } else {
                ASSERT_FALSE(r) << label;
                EXPECT_EQ(r.error().code, c.error) << label;
            }
            EXPECT_EQ(created, c.created) << label;
            // Following either link would have made "01" or "x" in here, so an empty folder shows
            // that nothing was created through them.
            EXPECT_TRUE(stdfs::is_empty(outside)) << label;
        }
    }
}

TEST(FsBeneath, WithoutCreateAMissingFolderIsNotMade) {
    testing_support::TempDir tmp;
    const auto r = open_dir_beneath(tmp.path(), "renamed", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
    EXPECT_FALSE(stdfs::exists(tmp.path() / "renamed"));
}

TEST(FsBeneath, TheChosenFolderItselfMayBeALink) {
    testing_support::TempDir tmp;
    stdfs::create_directories(tmp.path() / "real");
    // Relative to the folder holding it, so "chosen" leads to the "real" beside it, where "2024"
    // must then appear.
    stdfs::create_directory_symlink("real", tmp.path() / "chosen");
    EXPECT_TRUE(open_dir_beneath(tmp.path() / "chosen", "2024", true));
    EXPECT_TRUE(stdfs::is_directory(tmp.path() / "real" / "2024"));
}

}  // namespace
}  // namespace qvx::fs
