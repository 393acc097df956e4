// One copy at a time per destination folder, however it is reached, and no check or job sweeps
// the temporaries of a copy that writes into a folder: its lock is an entry of the folder itself.
#include "app/external/destination_lock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "app/external/copy_start.hpp"
#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/testing/bind_mount.hpp"

namespace qvx::external {
namespace {

using testing_support::DriveFixture;
using testing_support::Json;
using testing_support::read_file;
using testing_support::write_file;
namespace stdfs = std::filesystem;

std::shared_ptr<const fs::OwnedFd> open_folder(const stdfs::path& path) {
    return std::make_shared<const fs::OwnedFd>(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(DestinationLock, OneHolderPerFolderUnderAnyPathAndAKilledOnesIsTakenOver) {
    DriveFixture f;
    const stdfs::path folder = f.dest();
    stdfs::create_directories(folder);
    {
        auto first = take_folder_lock(open_folder(folder));
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(folder_locked(folder));
        EXPECT_EQ(take_folder_lock(open_folder(folder)).error(), FolderLockError::busy);
        // The same folder through a bind mount is the same folder.
        const stdfs::path bound = f.shell().root() / "bound";
        stdfs::create_directories(bound);
        qvx::testing_support::BindMount bind(folder, bound);
        if (bind.mounted()) {
            EXPECT_TRUE(folder_locked(bound));
            EXPECT_EQ(take_folder_lock(open_folder(bound)).error(), FolderLockError::busy);
        }
    }
    EXPECT_FALSE(folder_locked(folder));
    EXPECT_TRUE(stdfs::is_empty(folder));
    // What a killed copy left (its process long gone) is taken over.
    write_file(folder / std::string(kFolderLockName), "2147483646 12345\n");
    EXPECT_FALSE(folder_locked(folder));
    EXPECT_TRUE(take_folder_lock(open_folder(folder)).has_value());
    EXPECT_TRUE(stdfs::is_empty(folder));
}

// A second instance's check, while a copy writes into the destination, leaves what looks like
// leftovers there alone; once the copy is done, the next check clears them.
TEST(DestinationLock, ACheckLeavesARunningCopysTemporariesAlone) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("a.jpg", "a");
    f.scan(f.drive());
    stdfs::create_directories(f.dest());
    const stdfs::path temporary = f.dest() / ".b.jpg.quonderavelix-0a1b2c3d.part";
    write_file(temporary, "a copy being published");
    const Json args = {{"ids", Json::array({"a.jpg"})},
                       {"destination", f.dest().string()},
                       {"layout", {{"type", "flat"}}}};
    {
        const auto running = lock_destination(f.dest());  // as another instance's copy holds it
        ASSERT_TRUE(running.has_value());
        EXPECT_EQ(f.invoke("qvx_external_check", args).value["insideSource"], false);
        EXPECT_EQ(read_file(temporary), "a copy being published");
    }
    EXPECT_EQ(f.invoke("qvx_external_check", args).value["insideSource"], false);
    EXPECT_FALSE(stdfs::exists(temporary));
}

}  // namespace
}  // namespace qvx::external
