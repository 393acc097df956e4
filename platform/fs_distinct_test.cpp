/*
 * Checks the proofs that tell whether two open folders are one, whether two names are different
 * files, and whether one path lies inside another. The fixture builds a fresh tree for each test;
 * the tests reach folder "a" a second time through a symlink or a bind mount, and compare the
 * returned proof with the expected one. Two of the tests then count the folder entries, since a
 * proof may work by placing something in a folder and must take it away again.
 */
#include "platform/fs_distinct.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fd_io.hpp"
#include "platform/testing/bind_mount.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

namespace stdfs = std::filesystem;

// A failed open puts -1 in the returned owner, so callers that need the folder check get() first.
// Links are followed, which lets the tests open "a" through "link".
OwnedFd open_folder(const stdfs::path& path) {
    return OwnedFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Nothing of the proof is left behind in either folder.
std::size_t entries(const stdfs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(folder))
        ++n;
    return n;
}

class Distinct : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(root() / "a" / "in");
        stdfs::create_directories(root() / "b");
        stdfs::create_directories(root() / "alias");
        std::ofstream(root() / "a" / "IMG.JPG") << "photo";
        // The tree needs a case-sensitive temporary folder: with case folding this would reopen
        // IMG.JPG, and "a" would hold two entries instead of three.
        std::ofstream(root() / "a" / "img.jpg") << "photo";
        std::ofstream(root() / "b" / "IMG.JPG") << "photo";
        stdfs::create_directory_symlink(root() / "a", root() / "link");
    }
    stdfs::path root() const { return dir.path(); }
    qvx::testing_support::TempDir dir;
};

TEST_F(Distinct, FoldersAndFiles) {
    const OwnedFd a = open_folder(root() / "a");
    const OwnedFd a_again = open_folder(root() / "link");
    const OwnedFd b = open_folder(root() / "b");
    ASSERT_GE(a.get(), 0);
    ASSERT_GE(a_again.get(), 0);
    ASSERT_GE(b.get(), 0);

    EXPECT_EQ(prove_distinct_folders(a.get(), b.get()).proof, Proof::distinct);
    EXPECT_EQ(prove_distinct_folders(a.get(), a_again.get()).proof, Proof::same);

    struct Case {
        // The case only borrows descriptor numbers, so the OwnedFd objects above must outlive the
        // table.
        int keep_dir;
        const char* keep;
        int gone_dir;
        const char* gone;
        Proof want;
    };
    const Case cases[] = {
        {b.get(), "IMG.JPG", a.get(), "IMG.JPG", Proof::distinct},        // two folders
        {a_again.get(), "IMG.JPG", a.get(), "IMG.JPG", Proof::same},      // one file, two paths
        {a_again.get(), "img.jpg", a.get(), "IMG.JPG", Proof::distinct},  // one folder lists both
        {a_again.get(), "Img.jpg", a.get(), "IMG.JPG", Proof::unknown},   // a name it does not list
    };
    for (const Case& c : cases)
        EXPECT_EQ(prove_other_file(c.keep_dir, c.keep, c.gone_dir, c.gone).proof, c.want)
            << c.keep << " / " << c.gone;
    // The three are IMG.JPG, img.jpg and the folder "in"; a leftover from any of the proofs above
    // would make it four.
    EXPECT_EQ(entries(root() / "a"), 3u);
    EXPECT_EQ(entries(root() / "b"), 1u);
}

TEST_F(Distinct, Within) {
    struct Case {
        stdfs::path inner;
        Proof want;
    };
    // The answer must come from the folders and not from the path text: "link/in" does not start
    // with the path of "a" yet lies in it, and "b/new" does not exist, so it is judged by "b".
    const Case cases[] = {
        {root() / "a", Proof::same},
        {root() / "a" / "in", Proof::same},
        {root() / "a" / "in" / "not" / "made", Proof::same},  // its existing ancestor stands
        {root() / "link" / "in", Proof::same},
        {root() / "b", Proof::distinct},
        {root() / "b" / "new", Proof::distinct},
        {root(), Proof::distinct},  // the source inside the destination is not the question
    };
    for (const Case& c : cases)
        EXPECT_EQ(prove_within(c.inner, root() / "a").proof, c.want) << c.inner;
    // With no outer folder to compare against, the answer must be unknown; distinct would claim
    // more than was learnt.
    EXPECT_EQ(prove_within(root() / "b", root() / "missing").proof, Proof::unknown);
    EXPECT_EQ(entries(root() / "a"), 3u);
}

// A second mount of the same folder: another path, and the path alone tells nothing.
TEST_F(Distinct, ABindMountIsTheSameFolder) {
    // As a local, the mount object is destroyed before the fixture's temporary folder, which holds
    // both ends of the mount.
    qvx::testing_support::BindMount bind(root() / "a", root() / "alias");
    if (!bind.mounted())
        GTEST_SKIP() << "this machine refuses a bind mount (root is needed): " << bind.why_not();
    EXPECT_EQ(prove_within(root() / "alias" / "in", root() / "a").proof, Proof::same);
    const OwnedFd a = open_folder(root() / "a");
    const OwnedFd alias = open_folder(root() / "alias");
    EXPECT_EQ(prove_other_file(alias.get(), "IMG.JPG", a.get(), "IMG.JPG").proof, Proof::same);
}

// A folder that takes no marker (read-only) is proved through the other one.
TEST_F(Distinct, AFolderThatTakesNoMarker) {
    qvx::testing_support::BindMount bind(root() / "a", root() / "alias");
    if (!bind.mounted())
        GTEST_SKIP() << "this machine refuses a bind mount (root is needed): " << bind.why_not();
    // MS_BIND together with MS_REMOUNT changes the flags of this one mount point, so "alias"
    // becomes read-only while the same folder stays writable through "a".
    ASSERT_EQ(::mount(nullptr, (root() / "alias").c_str(), nullptr,
                      MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0);
    const OwnedFd read_only = open_folder(root() / "alias");
    const OwnedFd b = open_folder(root() / "b");
    const OwnedFd a = open_folder(root() / "a");
    EXPECT_EQ(prove_distinct_folders(read_only.get(), b.get()).proof, Proof::distinct);
    EXPECT_EQ(prove_distinct_folders(read_only.get(), a.get()).proof, Proof::same);
}

}  // namespace
}  // namespace qvx::fs
