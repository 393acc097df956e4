// One copy at a time per destination folder, however it is reached, and no check or job sweeps
// the temporaries of a copy that writes into a folder: its lock is an entry of the folder itself.
#include "app/external/destination_lock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "app/external/copy_start.hpp"
#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/errors.hpp"
#include "app/shell/language.hpp"
#include "platform/fs.hpp"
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
        auto first = take_folder_lock(open_folder(folder), 1);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(folder_locked(folder));
        EXPECT_EQ(take_folder_lock(open_folder(folder), 2).error(), FolderLockError::busy);
        // The same folder through a bind mount is the same folder: another job's, or the
        // holder's own, taken once.
        const stdfs::path bound = f.shell().root() / "bound";
        stdfs::create_directories(bound);
        qvx::testing_support::BindMount bind(folder, bound);
        if (bind.mounted()) {
            EXPECT_TRUE(folder_locked(bound));
            EXPECT_EQ(take_folder_lock(open_folder(bound), 2).error(), FolderLockError::busy);
            auto again = take_folder_lock(open_folder(bound), 1);
            ASSERT_TRUE(again.has_value());
            again->reset();
            EXPECT_TRUE(folder_locked(folder));  // the first one's entry stays
        }
    }
    EXPECT_FALSE(folder_locked(folder));
    EXPECT_TRUE(stdfs::is_empty(folder));
    // What a killed copy left (its process long gone) is taken over.
    write_file(folder / std::string(kFolderLockName), "2147483646 12345\n");
    EXPECT_FALSE(folder_locked(folder));
    EXPECT_TRUE(take_folder_lock(open_folder(folder), 1).has_value());
    EXPECT_TRUE(stdfs::is_empty(folder));
    // So is one of this very process whose job is over (its card was taken out before the
    // entry could go, and plugged back): no lock holds it.
    {
        auto running = take_folder_lock(open_folder(folder), 1);
        ASSERT_TRUE(running.has_value());
        stdfs::copy_file(folder / std::string(kFolderLockName), f.shell().root() / "entry");
    }
    stdfs::copy_file(f.shell().root() / "entry", folder / std::string(kFolderLockName));
    EXPECT_FALSE(folder_locked(folder));
    EXPECT_TRUE(take_folder_lock(open_folder(folder), 2).has_value());
    EXPECT_TRUE(stdfs::is_empty(folder));
}

// A lock entry that names no live owner never blocks: empty (its card pulled before the owner
// reached the disk), damaged, or unreadable by this account; one made this very moment (its copy
// writing its owner) still counts. A refusal names the entry and its owner, and what to do.
TEST(DestinationLock, AnEntryWithNoLiveOwnerIsTakenOverAndARefusalNamesTheBlockingFile) {
    shell::override_ui_language(true);
    DriveFixture f;
    const stdfs::path folder = f.dest();
    const stdfs::path entry = folder / std::string(kFolderLockName);
    stdfs::create_directories(folder);
    const std::int64_t a_minute_ago =
        (static_cast<std::int64_t>(::time(nullptr)) - 60) * 1'000'000'000;
    for (const std::string& text :
         {std::string(), std::string("\x01\x02 garbage"), std::string(64, '\0')}) {
        write_file(entry, text);
        ASSERT_TRUE(fs::set_times(entry, a_minute_ago, a_minute_ago));
        EXPECT_FALSE(folder_locked(folder)) << text.size();
        EXPECT_TRUE(take_folder_lock(open_folder(folder), 1).has_value()) << text.size();
        EXPECT_TRUE(stdfs::is_empty(folder));
    }
    write_file(entry, "");  // made a moment ago: its copy is writing its owner
    EXPECT_TRUE(folder_locked(folder));
    stdfs::remove(entry);

    // A live owner: the refusal names the file that blocks and its process.
    auto held = take_folder_lock(open_folder(folder), 1);
    ASSERT_TRUE(held.has_value());
    const auto refused = lock_destination(folder, 2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "busy");
    EXPECT_NE(refused.error().message.find(entry.string()), std::string::npos)
        << refused.error().message;
    EXPECT_NE(refused.error().message.find(std::to_string(::getpid())), std::string::npos)
        << refused.error().message;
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

// Two instances never write into one folder at once: a mirror into a folder whose sub-folder
// another copy has as its own destination leaves that sub-folder to it (its files fail, saying
// why), and a copy into a sub-folder that a running mirror writes into waits its turn.
TEST(DestinationLock, EveryFolderACopyWritesIntoIsLockedWhicheverFolderEachWasAskedFor) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("DCIM/100/a.jpg", "a");
    f.file("DCIM/100/b.jpg", "b");
    f.file("top.jpg", "t");
    f.scan(f.drive());
    const stdfs::path sub = f.dest() / "DCIM" / "100";
    stdfs::create_directories(sub);
    const Json mirror = {{"ids", Json::array({"DCIM/100/a.jpg", "DCIM/100/b.jpg", "top.jpg"})},
                         {"destination", f.dest().string()},
                         {"layout", {{"type", "mirrorSource"}}},
                         {"deleteAfter", false},
                         {"resolutions", nullptr}};
    {
        const auto other = lock_destination(sub);  // another instance copying into it
        ASSERT_TRUE(other.has_value());
        const Json result = f.copy(mirror);
        EXPECT_EQ(result["copied"], 1) << result.dump();
        EXPECT_EQ(result["failed"], 2) << result.dump();
        for (const Json& error : result["errors"])
            EXPECT_EQ(error["message"], "another copy is writing into this folder now");
        EXPECT_FALSE(stdfs::exists(sub / "a.jpg"));
        EXPECT_FALSE(stdfs::exists(sub / "b.jpg"));
    }
    {
        WriteFolderLocks running(new_lock_job());  // a mirror of another instance, mid-way
        ASSERT_TRUE(running.take("DCIM/100", open_folder(sub)));
        const Json refused = f.copy({{"ids", Json::array({"DCIM/100/a.jpg"})},
                                     {"destination", sub.string()},
                                     {"layout", {{"type", "flat"}}},
                                     {"deleteAfter", false},
                                     {"resolutions", nullptr}});
        EXPECT_EQ(refused["code"], "busy") << refused.dump();
    }
    const Json result = f.copy(mirror);
    EXPECT_EQ(result["copied"], 2) << result.dump();
    EXPECT_EQ(read_file(sub / "a.jpg"), "a");
    EXPECT_FALSE(stdfs::exists(sub / std::string(kFolderLockName)));
}

// A folder whose undo was cut short still has names to give back: a copy into it, or into a
// sub-folder of a mirror that holds such an undo, is refused as busy, nothing copied, and the
// refusal says what to do.
TEST(DestinationLock, NoCopyGoesIntoAFolderWhoseUndoIsUnfinished) {
    DriveFixture f;
    f.file("DCIM/100/IMG_0001.jpg", "a");
    f.scan(f.drive());
    const stdfs::path sub = f.dest() / "DCIM" / "100";
    stdfs::create_directories(sub);
    const Json flat = {{"ids", Json::array({"DCIM/100/IMG_0001.jpg"})},
                       {"destination", f.dest().string()},
                       {"layout", {{"type", "flat"}}},
                       {"deleteAfter", false},
                       {"resolutions", nullptr}};
    Json mirror = flat;
    mirror["layout"] = {{"type", "mirrorSource"}};
    for (const auto& [args, folder] : {std::pair{flat, f.dest()}, std::pair{mirror, sub}}) {
        write_file(folder / ".qvx-undo", "an undo cut short");
        const Json refused = f.copy(args);
        EXPECT_EQ(refused["code"], "busy") << refused.dump();
        EXPECT_EQ(refused["message"], shell::unfinished_undo_error().message);
        EXPECT_FALSE(stdfs::exists(folder / "IMG_0001.jpg"));
        stdfs::remove(folder / ".qvx-undo");
    }
    EXPECT_EQ(f.copy(mirror)["copied"], 1);
}

}  // namespace
}  // namespace qvx::external
