/*
 * Builds small folder trees in temporary directories, runs the recovery over them, and checks both
 * the returned report and what is left on disk. The report is compared as an ordered list, so the
 * cases pin down the visiting order as well as the set of renamed files. Entries that must stay
 * put are checked by their old temporary name, since the report says nothing about what was
 * skipped. Two cases need rights or file system features a machine may lack, and they skip
 * themselves when the setup fails. The last case checks the path test on its own, without touching
 * the disk.
 */
#include "qvx-core/recovery.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/testing/bind_mount.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

using testing_support::read_file;
using testing_support::write_file;

// The report follows the byte order of the temporary names, so upper-case "README" comes before
// lower-case "dangling.jpg".
TEST(Recovery, GivesBackOldNamesOrFreeDupNames) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    write_file(d / ".tmp_rename_IMG_1.jpg", "one");
    write_file(d / ".tmp_rename_IMG_2.jpg", "two");
    write_file(d / "IMG_2.jpg", "other");
    write_file(d / ".tmp_rename_IMG_3.HEIC", "three");
    // Both the plain name and its "_dup2" form are taken here, so the search has to go on to
    // "_dup3".
    write_file(d / "IMG_3.HEIC", "x");
    write_file(d / "IMG_3_dup2.HEIC", "x");
    write_file(d / ".tmp_rename_README", "r");
    write_file(d / "README", "x");
    stdfs::create_symlink("nowhere", d / "dangling.jpg");  // a dangling link counts as taken
    write_file(d / ".tmp_rename_dangling.jpg", "dl");

    const RecoveryReport r = recover_interrupted_renames(d);
    EXPECT_EQ(r.recovered, (Names{"IMG_1.jpg", "IMG_2_dup2.jpg", "IMG_3_dup3.HEIC", "README_dup2",
                                  "dangling_dup2.jpg"}));
    EXPECT_TRUE(r.recovery_failed.empty());
    EXPECT_EQ(read_file(d / "IMG_1.jpg"), "one");
    EXPECT_EQ(read_file(d / "IMG_2_dup2.jpg"), "two");
    EXPECT_EQ(read_file(d / "IMG_2.jpg"), "other");
    EXPECT_EQ(read_file(d / "IMG_3_dup3.HEIC"), "three");
    EXPECT_EQ(read_file(d / "README_dup2"), "r");
}

// The folder itself is level 1, "a" is level 2 and "a/b" is level 3, which is listed but whose
// sub-folders are not entered; "a/b/c" therefore keeps its leftover.
TEST(Recovery, WalksTwoLevelsDownInNameOrderButNotDotFoldersOrLinks) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "sub/.tmp_rename_IMG_1.jpg", "s");
    write_file(d / "a/b/.tmp_rename_x.jpg", "ab");
    // Deeper than two levels below the folder: not walked.
    write_file(d / "a/b/c/.tmp_rename_y.jpg", "abc");
    write_file(d / "2024/07/20/deep/.tmp_rename_z.jpg", "deep");
    write_file(d / ".tmp_rename_top.jpg", "top");
    write_file(d / ".cache/.tmp_rename_hidden.jpg", "h");
    stdfs::create_directories(d / ".tmp_rename_dir");   // a folder is never renamed
    write_file(d / ".tmp_rename_", "bare");             // nothing after the prefix
    write_file(d / "\xff/.tmp_rename_bad.jpg", "bad");  // a folder name that is not UTF-8
    // The prefix is not at the start of this name, so it would not count as a leftover even if the
    // name were valid UTF-8.
    write_file(d / "\xfe.tmp_rename_bad.jpg", "bad");
    // A link to a folder is not followed (its target would otherwise be walked twice).
    stdfs::create_directory_symlink(d / "sub", d / "linked");
    write_file(d / ".tmp_rename_\xff.jpg", "bad name");

    const RecoveryReport r = recover_interrupted_renames(d);
    // "top.jpg" comes first because entries are sorted by the name they had before the rename:
    // ".tmp_rename_top.jpg" begins with '.', which sorts before "a" and "sub".
    EXPECT_EQ(r.recovered, (Names{"top.jpg", "a/b/x.jpg", "sub/IMG_1.jpg"}));
    EXPECT_TRUE(r.recovery_failed.empty());
    EXPECT_TRUE(stdfs::exists(d / ".cache/.tmp_rename_hidden.jpg"));
    EXPECT_TRUE(stdfs::is_directory(d / ".tmp_rename_dir"));
    EXPECT_TRUE(stdfs::exists(d / ".tmp_rename_"));
    EXPECT_TRUE(stdfs::exists(d / "\xff/.tmp_rename_bad.jpg"));
    EXPECT_TRUE(stdfs::exists(d / ".tmp_rename_\xff.jpg"));
    EXPECT_TRUE(stdfs::exists(d / "a/b/c/.tmp_rename_y.jpg"));
    EXPECT_TRUE(stdfs::exists(d / "2024/07/20/deep/.tmp_rename_z.jpg"));
}

// A bind mount of the same file system has the same device number as the folder, so only the mount
// id can stop the walk here.
TEST(Recovery, NeverEntersABindMountOfTheSameFileSystem) {
    testing_support::TempDir dir, outside;
    const auto& d = dir.path();
    write_file(d / "own/.tmp_rename_a.jpg", "a");
    write_file(outside.path() / ".tmp_rename_b.jpg", "b");
    stdfs::create_directories(d / "mounted");
    // Declared after both temporary directories, so it is destroyed before them.
    testing_support::BindMount bind(outside.path(), d / "mounted");
    if (!bind.mounted())
        GTEST_SKIP() << "this machine refuses a bind mount: " << bind.why_not();
    const RecoveryReport r = recover_interrupted_renames(d);
    // The leftover in "own" shows that the walk did enter ordinary sub-folders, so the missing
    // "b.jpg" is due to the mount.
    EXPECT_EQ(r.recovered, (Names{"own/a.jpg"}));
    EXPECT_TRUE(stdfs::exists(outside.path() / ".tmp_rename_b.jpg"));
}

// Each session path exercises a different rule. The folder "2024/07/20/deep" holds three slashes,
// so it lies below the walk's reach and is visited. "link/p/q" is deep enough too but passes
// through a link, "../escape/q/r.jpg" is not a safe relative path, and "top.jpg" has no folder
// part at all.
TEST(Recovery, GoesDeeperOnlyIntoTheSessionsOwnRealFolders) {
    testing_support::TempDir dir, outside;
    const auto& d = dir.path();
    write_file(d / "2024/07/20/deep/.tmp_rename_z.jpg", "deep");
    // A session folder is listed at a level that enters no sub-folders, so this leftover one step
    // further down stays.
    write_file(d / "2024/07/20/deep/more/.tmp_rename_w.jpg", "deeper");  // not a session folder
    write_file(d / "x/y/z/.tmp_rename_other.jpg", "other");              // no session file there
    // A session path through a link to a folder outside is never followed.
    write_file(outside.path() / "p/q/.tmp_rename_victim.jpg", "victim");
    stdfs::create_directory_symlink(outside.path(), d / "link");

    const RecoveryReport r = recover_interrupted_renames(
        d, {"2024/07/20/deep/z.jpg", "link/p/q/victim.jpg", "../escape/q/r.jpg", "top.jpg"});
    EXPECT_EQ(r.recovered, (Names{"2024/07/20/deep/z.jpg"}));
    EXPECT_TRUE(r.recovery_failed.empty());
    EXPECT_EQ(read_file(d / "2024/07/20/deep/z.jpg"), "deep");
    EXPECT_TRUE(stdfs::exists(d / "2024/07/20/deep/more/.tmp_rename_w.jpg"));
    EXPECT_TRUE(stdfs::exists(d / "x/y/z/.tmp_rename_other.jpg"));
    EXPECT_EQ(read_file(outside.path() / "p/q/.tmp_rename_victim.jpg"), "victim");
}

TEST(Recovery, MissingFolderAndNothingToDo) {
    testing_support::TempDir dir;
    // A folder that cannot be listed gives an empty report, not an error.
    EXPECT_EQ(recover_interrupted_renames(dir.path() / "nope"), RecoveryReport{});
    write_file(dir.path() / "a.jpg", "a");
    EXPECT_EQ(recover_interrupted_renames(dir.path()), RecoveryReport{});
}

// Sets or clears the immutable flag of a folder: even root cannot rename inside it then.
bool set_immutable(const stdfs::path& p, bool on) {
    // O_DIRECTORY makes the open fail for anything but a folder.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The flags are read first and only this one bit is changed, so the folder's other
        // attributes survive the write.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False also covers a file system without these flags and a process without the right to set
    // them.
    return ok;
}

TEST(Recovery, FailedRenameIsReportedByItsAimedName) {
    testing_support::TempDir dir;
    write_file(dir.path() / "sub/.tmp_rename_a.jpg", "t");
    // With "a.jpg" taken, the rename aims at "a_dup2.jpg", and that is the name the failure must
    // be reported under.
    write_file(dir.path() / "sub/a.jpg", "x");
    if (!set_immutable(dir.path() / "sub", true))
        GTEST_SKIP() << "cannot set the immutable flag here";
    const RecoveryReport r = recover_interrupted_renames(dir.path());
    // Cleared before the checks and before `dir` goes out of scope, because entries of an
    // immutable folder cannot be deleted either.
    set_immutable(dir.path() / "sub", false);
    EXPECT_TRUE(r.recovered.empty());
    EXPECT_EQ(r.recovery_failed, (Names{"sub/a_dup2.jpg"}));
    EXPECT_EQ(read_file(dir.path() / "sub/.tmp_rename_a.jpg"), "t");
}

TEST(IsSafeRelativePath, Table) {
    // The NUL row gives its length explicitly; built from the bare literal, the string would end
    // at "a" and count as safe. "..." is accepted because only components equal to "." or ".." are
    // refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"/a", false},
        {"a/", false},
        {"a//b", false},
        {"a/./b", false},
        {"../a", false},
        {"a/..", false},
        {"a\\b", false},
        {"C:x", false},
        {".", false},
        {std::string("a\0b", 3), false},
        {"a/b.jpg", true},
        {".hidden", true},
        {"...", true},
        {"a", true},
        {"2024/07/x.jpg", true},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(is_safe_relative_path(text), safe) << text;
}

}  // namespace
}  // namespace qvx
