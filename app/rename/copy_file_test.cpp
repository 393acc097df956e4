/*
 * Checks the copy on real files in a temporary folder: content and times arrive, an existing
 * target survives, and a killed process leaves nothing under the final name. The tests list the
 * output folder after the copy, so a stray temporary shows up as an extra name. The last test
 * feeds a forked child through a FIFO, which holds the copy half way without relying on timing.
 */
#include "app/rename/copy_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "app/rename/testing/rename_fixture.hpp"
#include "platform/fs.hpp"

namespace qvx::folder_rename {
namespace {

using testing_support::put_file;
namespace stdfs = std::filesystem;

// Sorted because directory_iterator gives no fixed order. Hidden names are listed too, which is
// what makes leftover temporaries visible.
std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : stdfs::directory_iterator(dir))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CopyFileComplete, CopiesContentAndTimesAndLeavesNoTemporary) {
    qvx::testing_support::TempDir dir;
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>(i * 7);  // more than one buffer, not a multiple of it
    put_file(dir.path() / "src.jpg", big, 1'600'000'000);
    stdfs::create_directories(dir.path() / "out");
    ASSERT_TRUE(copy_file_complete(dir.path() / "src.jpg", dir.path() / "out" / "copy.jpg"));
    std::ifstream in(dir.path() / "out" / "copy.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), big);
    const auto st = fs::stat(dir.path() / "out" / "copy.jpg", false);
    ASSERT_TRUE(st);
    // The 1'600'000'000 seconds given to put_file come back as nanoseconds, which shows the
    // source's time and not the moment of copying.
    EXPECT_EQ(st->times.modified_ns, 1'600'000'000'000'000'000);
    EXPECT_EQ(names_in(dir.path() / "out"), std::vector<std::string>{"copy.jpg"});
}

TEST(CopyFileComplete, NeverReplacesAndCleansUpAfterAFailure) {
    qvx::testing_support::TempDir dir;
    put_file(dir.path() / "src.jpg", "new");
    put_file(dir.path() / "out" / "copy.jpg", "old");
    // The clash is noticed only at the final rename, after the content has been written in full,
    // so a finished temporary has to be removed here.
    const FileResult clash =
        copy_file_complete(dir.path() / "src.jpg", dir.path() / "out" / "copy.jpg");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().code, EEXIST);
    std::ifstream in(dir.path() / "out" / "copy.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_EQ(names_in(dir.path() / "out"), std::vector<std::string>{"copy.jpg"});

    // A source that opens but cannot be read (a folder): the temporary goes again.
    stdfs::create_directories(dir.path() / "folder");
    // Opening a folder read-only succeeds and the first read fails with EISDIR, by which time the
    // temporary already exists.
    const FileResult unreadable =
        copy_file_complete(dir.path() / "folder", dir.path() / "out" / "other.jpg");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code, EISDIR);
    EXPECT_EQ(names_in(dir.path() / "out"), std::vector<std::string>{"copy.jpg"});

    // A target folder that cannot hold files (a path below a regular file).
    const FileResult nowhere =
        copy_file_complete(dir.path() / "src.jpg", dir.path() / "src.jpg" / "x.jpg");
    // The temporary itself cannot be created here, and ENOTDIR ends the search for a name at the
    // first try.
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().code, ENOTDIR);
    EXPECT_FALSE(copy_file_complete(dir.path() / "gone.jpg", dir.path() / "out" / "g.jpg"));
}

TEST(CopyFileComplete, AProcessKilledMidCopyLeavesNoFileUnderTheName) {
    qvx::testing_support::TempDir dir;
    const stdfs::path source = dir.path() / "feed";
    const stdfs::path target = dir.path() / "out" / "copy.jpg";
    stdfs::create_directories(dir.path() / "out");
    // Opening a FIFO waits for the other end, and its reader sees no end of file while a writer
    // holds it open, so the child cannot finish early.
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child here; returning into the test would let its copy of `dir` clean up
        // the folder the parent still needs.
        const bool ok = static_cast<bool>(copy_file_complete(source, target));
        ::_exit(ok ? 0 : 1);
    }
    // Once these writes return, the child has read (and so written to its copy) all but what
    // the pipe holds: a copy well under way, but not finished.
    const int fd = ::open(source.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    ::kill(child, SIGKILL);
    // The child is reaped before the write end is closed: an end of file reaching a live child
    // would let it complete the copy. After the wait, the folder no longer changes.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fd);

    EXPECT_FALSE(fs::exists_no_follow(target)) << "no truncated copy under the final name";
    const auto left = names_in(dir.path() / "out");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".qvx-copy-") && left[0].ends_with(".part")) << left[0];
    // 256 KiB went in and a Linux pipe holds 64 KiB by default, so the child read at least 192
    // KiB. Even with its last 8 KiB buffer unwritten, 184 KiB are in the file, well above the
    // bound.
    EXPECT_GT(stdfs::file_size(dir.path() / "out" / left[0]), 64u * 1024);
}

}  // namespace
}  // namespace qvx::folder_rename
