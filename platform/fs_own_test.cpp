/*
 * Checks that the own-file functions and the tree removal stay within the names they are given,
 * even when something else already occupies those names. Each parameterised test builds a fresh
 * scene: one kind of squatter at a chosen name, plus victim files that must keep their content.
 * The test acts on that name as a file to open, as a temporary, as the target of an atomic write
 * or as a tree to remove, then has the scene check its victims. The plain tests that follow cover
 * size caps, creation on append, stale temporaries and removal around links and bind mounts, which
 * are skipped where the machine refuses them.
 */
#include "platform/fs_own.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/testing/bind_mount.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

void put(const Path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

// Follows links and gives an empty string when the file cannot be opened, so a missing file fails
// a comparison with real content. Opening a FIFO without a writer would block here, so the tests
// read a squatted name only after the write there has succeeded.
std::string get(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What someone else may have left at one of our names.
enum class Squatter { file_link, folder_link, fifo, folder, dev_zero_link, hard_link };

// Members are initialised in the order declared: `dir` must stay first, because the other paths
// are derived from it.
struct Scene {
    testing_support::TempDir dir;
    Path name = dir.path() / "own";
    Path victim = dir.path() / "victim.txt";
    Path victim_dir = dir.path() / "victim-dir";

    explicit Scene(Squatter s) {
        // The victims are made before the squatter, since a hard link can only be made to a file
        // that already exists.
        put(victim, "untouched");
        std::filesystem::create_directory(victim_dir);
        put(victim_dir / "inside.txt", "untouched");
        switch (s) {
            case Squatter::file_link:
                std::filesystem::create_symlink(victim, name);
                break;
            case Squatter::folder_link:
                std::filesystem::create_directory_symlink(victim_dir, name);
                break;
            case Squatter::fifo:
                ::mkfifo(name.c_str(), 0600);
                break;
            case Squatter::folder:
                std::filesystem::create_directory(name);
                break;
            case Squatter::dev_zero_link:
                std::filesystem::create_symlink("/dev/zero", name);
                break;
            case Squatter::hard_link:
                std::filesystem::create_hard_link(victim, name);
                break;
        }
    }
    void expect_victims_untouched() const {
        EXPECT_EQ(get(victim), "untouched");
        EXPECT_EQ(get(victim_dir / "inside.txt"), "untouched");
        // A new file created through the folder link would leave inside.txt intact, so the entries
        // are counted as well: a second one gives 2 and fails.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(victim_dir), {}), 1);
    }
};

class OwnFileAtSquattedName : public ::testing::TestWithParam<Squatter> {};

// Nothing here may block (a FIFO), read without end (/dev/zero) or reach a link's target.
TEST_P(OwnFileAtSquattedName, ReadsAndAppendsFailWithoutTouchingAnythingElse) {
    Scene scene(GetParam());
    // A hard link is a regular file: reading it harms nothing, writing would reach the file's
    // other name.
    const bool readable = GetParam() == Squatter::hard_link;
    EXPECT_EQ(static_cast<bool>(open_own_file(scene.name, OwnAccess::read)), readable);
    // The cap of 1048576 bytes is far above the nine of "untouched", so the hard link's content
    // cannot be refused for its size.
    EXPECT_EQ(static_cast<bool>(read_own_file(scene.name, 1 << 20)), readable);
    for (const auto access : {OwnAccess::write_append, OwnAccess::read_write}) {
        const auto opened = open_own_file(scene.name, access, /*create=*/true);
        EXPECT_FALSE(opened);
        // EXPECT_FALSE lets the test go on after a failure, so the result is checked again before
        // its error is asked for. Only the hard link has its code pinned: its file has two names,
        // hence EMLINK.
        if (readable && !opened) {
            EXPECT_EQ(opened.error().code, EMLINK);
        }
    }
    EXPECT_FALSE(append_own_file(scene.name, "line\n", /*create=*/true));
    scene.expect_victims_untouched();
}

// The squatter sits at the temporary's name while the target is free. A folder there is refused
// with EISDIR; a link has to be replaced itself, since writing through it would change a victim.
TEST_P(OwnFileAtSquattedName, TemporaryReplacesAnythingButAFolderAsItself) {
    Scene scene(GetParam());
    const Path target = scene.dir.path() / "target";
    const auto written = write_own_file_atomically(target, scene.name, "new");
    if (GetParam() == Squatter::folder) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, EISDIR);
    } else {
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(get(target), "new");
        EXPECT_FALSE(exists_no_follow(scene.name));
    }
    scene.expect_victims_untouched();
}

// The roles are swapped: the squatter holds the final name and the temporary's name is free.
TEST_P(OwnFileAtSquattedName, AtomicWriteOverTheSquatterNeverWritesThrough) {
    Scene scene(GetParam());
    const auto written = write_own_file_atomically(scene.name, scene.dir.path() / "own.tmp", "new");
    if (GetParam() == Squatter::folder || GetParam() == Squatter::folder_link) {
        // A link to a folder is replaced as a link; a real folder is never replaced.
        EXPECT_EQ(static_cast<bool>(written), GetParam() == Squatter::folder_link);
    } else {
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(get(scene.name), "new");
    }
    // Checked after a refused write too: the failure over a real folder must not leave the
    // temporary behind.
    EXPECT_FALSE(exists_no_follow(scene.dir.path() / "own.tmp"));
    scene.expect_victims_untouched();
}

// Following the folder link would delete inside.txt. Removing the hard link takes away one of the
// file's two names, so victim.txt keeps its content.
TEST_P(OwnFileAtSquattedName, TreeRemovalRemovesTheSquatterOnly) {
    Scene scene(GetParam());
    EXPECT_TRUE(remove_tree_no_follow(scene.name));
    EXPECT_FALSE(exists_no_follow(scene.name));
    scene.expect_victims_untouched();
}

// Six squatters through four tests make 24 runs. A new enumerator needs a case in the constructor
// of `Scene` and an entry here, or it is never tried.
INSTANTIATE_TEST_SUITE_P(Squatters, OwnFileAtSquattedName,
                         ::testing::Values(Squatter::file_link, Squatter::folder_link,
                                           Squatter::fifo, Squatter::folder,
                                           Squatter::dev_zero_link, Squatter::hard_link));

TEST(OwnFile, ReadsWithinTheCapAndRefusesAbove) {
    testing_support::TempDir dir;
    const Path p = dir.path() / "f";
    put(p, "12345");
    // The cap is inclusive: five bytes pass a cap of 5 and fail a cap of 4 with EFBIG, rather than
    // coming back cut short.
    EXPECT_EQ(read_own_file(p, 5).value(), "12345");
    const auto over = read_own_file(p, 4);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, EFBIG);
    EXPECT_EQ(read_own_file(dir.path() / "missing", 5).error().code, ENOENT);
}

TEST(OwnFile, AppendCreatesOnlyWhenAsked) {
    testing_support::TempDir dir;
    const Path p = dir.path() / "log";
    EXPECT_EQ(append_own_file(p, "a", false).error().code, ENOENT);
    ASSERT_TRUE(append_own_file(p, "a", true));
    // With the file in place, `create` set to false no longer matters; the final "ab" shows that
    // the second call added to the first.
    ASSERT_TRUE(append_own_file(p, "b", false));
    EXPECT_EQ(get(p), "ab");
}

TEST(OwnFile, TemporaryNeverTruncatesWhatItReplaces) {
    testing_support::TempDir dir;
    const Path temp = dir.path() / "t.tmp", other = dir.path() / "other";
    put(other, "keep");
    // A stale temporary hard-linked to another file: truncating it would empty that file.
    std::filesystem::create_hard_link(other, temp);
    ASSERT_TRUE(write_own_file_atomically(dir.path() / "target", temp, "new"));
    EXPECT_EQ(get(other), "keep");
    EXPECT_EQ(get(dir.path() / "target"), "new");
}

TEST(RemoveTree, DeletesNestedContentButNeverFollowsInnerLinks) {
    testing_support::TempDir dir;
    const Path top = dir.path() / "top", outside = dir.path() / "outside";
    std::filesystem::create_directories(top / "a" / "b");
    std::filesystem::create_directory(outside);
    put(outside / "keep.txt", "keep");
    put(top / "a" / "b" / "f", "x");
    std::filesystem::create_directory_symlink(outside, top / "a" / "to-outside");
    std::filesystem::create_symlink(outside / "keep.txt", top / "file-link");
    ::mkfifo((top / "a" / "fifo").c_str(), 0600);

    // The trailing slash is deliberate: it must not change how the top folder is found or removed.
    ASSERT_TRUE(remove_tree_no_follow(top.string() + "/"));
    EXPECT_FALSE(exists_no_follow(top));
    EXPECT_EQ(get(outside / "keep.txt"), "keep");
    EXPECT_TRUE(remove_tree_no_follow(top));  // already gone
}

TEST(RemoveTree, LeavesATopThatIsItselfAMountPointWhole) {
    testing_support::TempDir dir;
    const Path top = dir.path() / "top", outside = dir.path() / "outside";
    std::filesystem::create_directories(top);
    std::filesystem::create_directories(outside / "sub");
    put(outside / "keep.txt", "keep");
    put(outside / "sub" / "deep.txt", "deep");
    // Declared after `dir`, so it is destroyed before the temporary folder is.
    testing_support::BindMount bind(outside, top);
    if (!bind.mounted())
        GTEST_SKIP() << "this machine refuses a bind mount: " << bind.why_not();
    // Both spellings run against the same mount, so the first refusal must leave everything in
    // place for the second. Reading keep.txt through `top` also shows that the mount itself is
    // still there.
    for (const Path& spelling : {top, Path(top.string() + "/")}) {
        const auto removed = remove_tree_no_follow(spelling);
        ASSERT_FALSE(removed) << spelling;
        EXPECT_EQ(removed.error().code, EXDEV);
        EXPECT_EQ(get(outside / "keep.txt"), "keep");
        EXPECT_EQ(get(outside / "sub" / "deep.txt"), "deep");
        EXPECT_EQ(get(top / "keep.txt"), "keep");
    }
}

TEST(RemoveTree, NeverEntersABindMountOfTheSameFileSystem) {
    testing_support::TempDir dir;
    const Path top = dir.path() / "top", outside = dir.path() / "outside";
    std::filesystem::create_directories(top / "a" / "mounted");
    std::filesystem::create_directory(outside);
    put(outside / "keep.txt", "keep");
    put(top / "a" / "f", "x");
    testing_support::BindMount bind(outside, top / "a" / "mounted");
    if (!bind.mounted())
        GTEST_SKIP() << "this machine refuses a bind mount: " << bind.why_not();
    // Same device number, another mount.
    EXPECT_FALSE(remove_tree_no_follow(top));
    EXPECT_EQ(get(outside / "keep.txt"), "keep");
    // The removal fails as a whole, yet the file beside the mount must be gone. Folder listings
    // have no fixed order, so the walk has to carry on after meeting the mount.
    EXPECT_FALSE(exists_no_follow(top / "a" / "f"));
}

}  // namespace
}  // namespace qvx::fs
