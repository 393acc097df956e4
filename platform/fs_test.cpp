/*
 * Exercises the file system wrappers against real files, each test that touches the disk working
 * in its own temporary folder. Steps within a test build on one another, so their order matters.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

void write_file(const Path& p, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the caller's next step.
    std::ofstream(p, std::ios::binary) << content;
}

std::string read_file(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RenameNoReplace, NeverReplacesAFileOrFolder) {
    testing_support::TempDir dir;
    const Path a = dir.path() / "a.jpg", b = dir.path() / "b.jpg", d = dir.path() / "empty";
    write_file(a, "A");
    write_file(b, "B");
    std::filesystem::create_directory(d);

    const auto r = rename_no_replace(a, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(read_file(a), "A");
    EXPECT_EQ(read_file(b), "B");
    EXPECT_FALSE(rename_no_replace(a, d));  // plain rename() would not replace a dir by a file,
    EXPECT_TRUE(std::filesystem::is_directory(d));

    // Reuses `a`, which both refused renames must have left in place.
    ASSERT_TRUE(rename_no_replace(a, dir.path() / "c.jpg"));
    EXPECT_FALSE(exists_no_follow(a));
    EXPECT_EQ(read_file(dir.path() / "c.jpg"), "A");
}

TEST(OsError, MessageCarriesCode) {
    EXPECT_EQ(OsError{ENOENT}.message(), "No such file or directory (os error 2)");
}

TEST(FsBasics, TimesListingAndDeletion) {
    testing_support::TempDir dir;
    const Path f = dir.path() / "f.txt";
    write_file(f, "12345");
    // Set after the write, which would otherwise move the modification time. The first value is
    // 1000 s plus 123 ns, so a result rounded to microseconds would fail below.
    ASSERT_TRUE(set_times(f, 1'000'000'000'123, 2'000'000'000'456));
    const auto st = stat(f, true);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->type, FileType::regular);
    EXPECT_EQ(st->size, 5u);
    EXPECT_EQ(st->times.accessed_ns, 1'000'000'000'123);
    EXPECT_EQ(st->times.modified_ns, 2'000'000'000'456);

    std::filesystem::create_directory(dir.path() / "sub");
    const auto entries = list_dir(dir.path());
    ASSERT_TRUE(entries);
    // `f.txt` and `sub` make 2, so "." and ".." must not be listed.
    EXPECT_EQ(entries->size(), 2u);

    // The refusal must leave `sub` in place, or `remove_dir` on the next line would fail.
    EXPECT_FALSE(unlink_file(dir.path() / "sub"));  // a folder is never unlinked
    EXPECT_TRUE(remove_dir(dir.path() / "sub"));
    EXPECT_TRUE(unlink_file(f));
    EXPECT_FALSE(stat(f, false));
    EXPECT_TRUE(free_space(dir.path()).value() > 0);
}

}  // namespace
}  // namespace qvx::fs
