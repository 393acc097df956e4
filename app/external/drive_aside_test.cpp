// What the drive's aside folder gives back, from the drive alone: each photo under its own name
// with the times its note keeps (a numbered folder's too, and one whose name was taken meanwhile
// beside that file); nothing a running deletion holds; half-written notes of a killed program go,
// one being written stays; a damaged note still lets its photos back under their own names, told.
#include "app/external/drive_aside.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "app/shell/language.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::external {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing_support::read_file;
using qvx::testing_support::write_file;

constexpr std::int64_t kModified = 1'400'000'000'000'000'000;

SetAsideNote noted(const std::string& held, const std::string& name, std::uint64_t size) {
    SetAsideNote note;
    note.held = held;
    note.name = name;
    note.size = size;
    note.accessed_ns = kModified;
    note.modified_ns = kModified;
    note.mode = 0640;
    note.uid = ::getuid();
    note.gid = ::getgid();
    return note;
}

std::int64_t modified_of(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

TEST(DriveAside, GivesBackWhatTheDriveNotesAndLeavesWhatARunningDeletionHolds) {
    shell::override_ui_language(true);
    qvx::testing_support::TempDir tmp;
    const stdfs::path folder = tmp.path() / "DCIM";
    stdfs::create_directories(folder);
    const fs::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto aside = open_aside_folder(dir.get(), true);
    ASSERT_TRUE(aside.has_value());
    const stdfs::path held = folder / std::string(kAsideFolderName);

    // A batch's note, with a photo in a numbered folder and one whose name was taken meanwhile.
    write_file(held / "IMG_0001.JPG", "one");
    write_file(held / "0123456789" / "x", "");  // not a numbered folder of ours: left alone
    write_file(held / "abcdefghi" / "IMG_0002.JPG", "two");
    write_file(held / "IMG_0003.JPG", "three");
    write_file(folder / "IMG_0003.JPG", "another photo");
    auto batch = write_drive_note(aside->get(), {noted("IMG_0001.JPG", "IMG_0001.JPG", 3),
                                                 noted("abcdefghi/IMG_0002.JPG", "IMG_0002.JPG", 3),
                                                 noted("IMG_0003.JPG", "IMG_0003.JPG", 5),
                                                 noted("IMG_0009.JPG", "IMG_0009.JPG", 4)});
    ASSERT_TRUE(batch.has_value());
    // Another deletion's, running: its photo and note stay while it holds the note.
    write_file(held / "IMG_0004.JPG", "four");
    auto running = write_drive_note(aside->get(), {noted("IMG_0004.JPG", "IMG_0004.JPG", 4)});
    ASSERT_TRUE(running.has_value());
    // Half-written notes: a killed program's, and one being written now.
    write_file(held / ".quonderavelix-note-0000000000000001.json.tmp", "{\"pho");
    write_file(held / ".quonderavelix-note-0000000000000002.json.tmp", "{\"pho");
    const fs::OwnedFd writing(
        ::open((held / ".quonderavelix-note-0000000000000002.json.tmp").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(writing.get(), LOCK_EX | LOCK_NB), 0);

    batch->lock.reset();  // its program was killed
    std::vector<std::string> told;
    EXPECT_EQ(restore_aside_folder(dir.get(), folder, nullptr, &told), 3u);
    EXPECT_EQ(read_file(folder / "IMG_0001.JPG"), "one");
    EXPECT_EQ(read_file(folder / "IMG_0002.JPG"), "two");
    EXPECT_EQ(read_file(folder / "IMG_0003.JPG"), "another photo");
    EXPECT_EQ(read_file(folder / "IMG_0003_dup2.JPG"), "three");
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003_dup2.JPG"})
        EXPECT_EQ(modified_of(folder / name), kModified) << name;
    EXPECT_FALSE(stdfs::exists(folder / "IMG_0004.JPG"));
    EXPECT_EQ(read_file(held / "IMG_0004.JPG"), "four");
    EXPECT_FALSE(stdfs::exists(held / batch->entry));
    EXPECT_TRUE(stdfs::exists(held / running->entry));
    EXPECT_FALSE(stdfs::exists(held / ".quonderavelix-note-0000000000000001.json.tmp"));
    EXPECT_TRUE(stdfs::exists(held / ".quonderavelix-note-0000000000000002.json.tmp"));
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& text) {
                                return text.find("IMG_0003_dup2.JPG") != std::string::npos;
                            }),
              1);

    // The running deletion killed, its note damaged meanwhile: the photo still comes back under
    // its own name, the loss of its times told; nothing of ours is left.
    remove_drive_note(aside->get(), *running);
    write_file(held / running->entry, "{\"photos\": [");
    write_file(held / "IMG_0004.JPG", "four");
    running->lock.reset();
    aside->reset();
    stdfs::remove(held / ".quonderavelix-note-0000000000000002.json.tmp");
    stdfs::remove_all(held / "0123456789");
    told.clear();
    EXPECT_EQ(restore_aside_folder(dir.get(), folder, nullptr, &told), 1u);
    EXPECT_EQ(read_file(folder / "IMG_0004.JPG"), "four");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("their note was lost"), std::string::npos) << told[0];
    EXPECT_FALSE(stdfs::exists(held));
}

}  // namespace
}  // namespace qvx::external
