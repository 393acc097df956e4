#include "platform/fs_volume_identity.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/testing/run_tool.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

namespace stdfs = std::filesystem;

struct Format {
    std::string family;
    std::vector<std::string> mkfs;  // the image's path follows
};

std::string head_of(const stdfs::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::string head(68 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// The identity read from a freshly made image is the one blkid reads there (the same family and
// digits), and two images made alike carry two identities; a disk of zeros carries none.
TEST(VolumeIdentity, IsWhatBlkidReadsAndTellsTwoDisksApart) {
    const std::vector<Format> formats = {
        {"ext", {"mkfs.ext4", "-q"}},
        {"fat", {"mkfs.vfat", "-F", "32"}},
        {"fat", {"mkfs.vfat", "-F", "16"}},
        {"exfat", {"mkfs.exfat"}},
    };
    testing_support::TempDir dir;
    std::string left_out;
    for (const Format& format : formats) {
        SCOPED_TRACE(format.mkfs[0] + " " + format.mkfs.back());
        std::vector<std::string> ids;
        for (const char* name : {"a.img", "b.img"}) {
            const stdfs::path image = dir.path() / name;
            stdfs::remove(image);
            std::ofstream(image).close();
            stdfs::resize_file(image, 64ull * 1024 * 1024);
            std::vector<std::string> argv = format.mkfs;
            argv.push_back(image.string());
            std::string out;
            if (testing_support::run_tool(argv, dir.path() / "tool.out", out) != 0) {
                left_out += argv[0] + ": " + out + "\n";
                break;
            }
            if (testing_support::run_tool({"blkid", "-o", "value", "-s", "UUID", image.string()},
                                          dir.path() / "tool.out", out) != 0) {
                left_out += "blkid: " + out + "\n";
                break;
            }
            std::string digits;
            for (const char c : out)
                if (std::isxdigit(static_cast<unsigned char>(c)))
                    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto id = volume_identity_in(head_of(image));
            ASSERT_TRUE(id);
            EXPECT_EQ(*id, format.family + ":" + digits);
            ids.push_back(*id);
        }
        if (ids.size() == 2) {
            EXPECT_NE(ids[0], ids[1]);
        }
    }
    EXPECT_EQ(volume_identity_in(std::string(68 * 1024, '\0')), std::nullopt);
    EXPECT_EQ(volume_identity_in(std::string(100, 'x')), std::nullopt);
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// A folder in memory (the system's shared-memory tmpfs) reads no disk of its own, so it is no
// second view of the disk the tests run on, although no identity can be read for it; one folder
// of that disk beside another is one view.
TEST(VolumeIdentity, AFileSystemInMemoryIsNoSecondViewOfADisk) {
    testing_support::TempDir dir;
    const int disk = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int other = ::open(dir.path().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int memory = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(disk, 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(disks_of(disk, other), DiskPair::one_view);
    if (memory >= 0) {
        EXPECT_EQ(disks_of(disk, memory), DiskPair::two_disks);
        EXPECT_EQ(disks_of(memory, disk), DiskPair::two_disks);
        ::close(memory);
    }
    ::close(disk);
    ::close(other);
}

}  // namespace
}  // namespace qvx::fs
