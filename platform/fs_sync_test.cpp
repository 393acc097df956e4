#include "platform/fs_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fd_io.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

using testing_support::TempDir;

std::string read_all(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

// Copies until the end, `expected` bytes announced; the sizes of the chunks.
std::vector<std::size_t> copy_all(ChunkCopier& copier, int in, int out, std::uint64_t expected) {
    std::vector<std::size_t> chunks;
    std::uint64_t copied = 0;
    for (;;) {
        auto n = copier.copy(in, out, expected > copied ? expected - copied : 0);
        EXPECT_TRUE(n.has_value());
        if (!n || *n == 0)
            return chunks;
        chunks.push_back(*n);
        copied += *n;
    }
}

TEST(ChunkCopier, CopiesAFileInChunksFromTheCurrentOffsets) {
    TempDir dir;
    const std::string data = pattern(10'000);
    std::ofstream(dir.path() / "in", std::ios::binary) << data;
    OwnedFd in(::open((dir.path() / "in").c_str(), O_RDONLY));
    OwnedFd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_EQ(::lseek(in.get(), 1000, SEEK_SET), 1000);
    ChunkCopier copier(4096);
    EXPECT_EQ(copy_all(copier, in.get(), out.get(), 9000),
              (std::vector<std::size_t>{4096, 4096, 808}));
    EXPECT_EQ(read_all(dir.path() / "out"), data.substr(1000));
}

// The end of a file the kernel copied is the end: the copier stays in the kernel for the next
// file instead of reading the first one once more through its buffer. A file shorter than
// announced is still copied whole, the buffer confirming its end.
TEST(ChunkCopier, EndOfFileKeepsTheCopyInTheKernel) {
    TempDir dir;
    const std::string data = pattern(5'000);
    ChunkCopier copier(1 << 20);
    for (const std::uint64_t announced : {5'000ull, 5'000ull, 8'000ull}) {
        std::ofstream(dir.path() / "in", std::ios::binary | std::ios::trunc) << data;
        OwnedFd in(::open((dir.path() / "in").c_str(), O_RDONLY));
        std::filesystem::remove(dir.path() / "out");
        OwnedFd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        EXPECT_EQ(copy_all(copier, in.get(), out.get(), announced),
                  (std::vector<std::size_t>{5'000}));
        EXPECT_TRUE(copier.in_kernel()) << announced;
        EXPECT_EQ(read_all(dir.path() / "out"), data);
    }
}

// A source the kernel cannot copy from by itself (a pipe) is copied through the buffer.
TEST(ChunkCopier, FallsBackToReadAndWrite) {
    TempDir dir;
    const std::string data = pattern(70'000);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    OwnedFd read_end(fds[0]);
    std::thread writer([w = fds[1], &data] {
        (void)write_all(w, data.data(), data.size());
        ::close(w);
    });
    OwnedFd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ChunkCopier copier(1 << 20);
    copy_all(copier, read_end.get(), out.get(), data.size());
    EXPECT_FALSE(copier.in_kernel());
    writer.join();
    EXPECT_EQ(read_all(dir.path() / "out"), data);
}

TEST(TryLockExclusive, HeldUntilItsDescriptorCloses) {
    TempDir dir;
    const Path file = dir.path() / "f";
    std::ofstream(file) << "x";
    OwnedFd first(::open(file.c_str(), O_RDONLY));
    OwnedFd second(::open(file.c_str(), O_RDONLY));
    EXPECT_EQ(try_lock_exclusive(first.get()), Result<bool>(true));
    EXPECT_EQ(try_lock_exclusive(second.get()), Result<bool>(false));
    first.reset();
    EXPECT_EQ(try_lock_exclusive(second.get()), Result<bool>(true));
    EXPECT_FALSE(try_lock_exclusive(-1).has_value());
}

}  // namespace
}  // namespace qvx::fs
