/*
 * Tests the two predicates that recognise temporaries by name and the sweep that deletes them from
 * a folder. The name tests are tables of good names and near misses, so loosening either pattern
 * by one character shows up as a failing row. The folder test puts leftovers beside entries that
 * carry a matching name but are links, a folder, a FIFO or a locked file, then checks the number
 * removed and what is left. It releases the lock at the end and sweeps again, so the order of its
 * steps matters.
 */
#include "app/shell/leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "app/external/file_transfer.hpp"
#include "platform/fd_io.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::shell {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing_support::TempDir;
using qvx::testing_support::write_file;

TEST(LeftoverTemporaryName, OnlyTheExactFormOfOurTemporaries) {
    struct Case {
        std::string name;
        bool ours;
    };
    // Rows built by temporary_copy_name tie the recogniser to the function that makes the names;
    // the literal rows fix the form itself. With a 250-character name the full form would take 1 +
    // 250 + 15 + 8 + 5 = 279 bytes, more than the 255 that common file systems allow, hence the
    // long-form row.
    const Case cases[] = {
        {external::temporary_copy_name("IMG_1.jpg", 0x0123abcd), true},
        {external::temporary_copy_name(std::string(250, 'n'), 0xffffffff), true},  // long form
        {external::temporary_copy_name(".hidden", 0), true},
        {".IMG_1.jpg.quonderavelix-0123abcd.part", true},
        {"IMG_1.jpg.quonderavelix-0123abcd.part", false},    // no leading dot
        {".IMG_1.jpg.quonderavelix-0123abc.part", false},    // seven digits
        {".IMG_1.jpg.quonderavelix-0123abcde.part", false},  // nine digits
        {".IMG_1.jpg.quonderavelix-0123ABCD.part", false},   // upper-case digits
        {".IMG_1.jpg.quonderavelix-0123abcg.part", false},   // not hex
        {".IMG_1.jpg.quonderavelix-0123abcd.par", false},
        {".IMG_1.jpg.quonderavelix-0123abcd.parts", false},
        {".IMG_1.jpg.quonderavelix-0123abcd.part.jpg", false},
        {".IMG_1.jpg.quonderaveliz-0123abcd.part", false},
        {".IMG_1.jpgquonderavelix-0123abcd.part", false},  // the name's dot missing
        {"..quonderavelix-0123abcd.part", false},          // an empty name
        {".qvx-copy-12-3.part", false},
        {"IMG_1.jpg", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_leftover_temporary_name(c.name), c.ours) << c.name;
}

TEST(LeftoverTemporaryName, OnlyTheExactFormOfConversionTemporaries) {
    // Two runs of decimal digits joined by one hyphen are required, and neither may be empty: a
    // double hyphen leaves the first empty, "12-" the second.
    const std::pair<const char*, bool> cases[] = {
        {".~qvx-heic-1234-0.jpg", true},    {".~qvx-heic-99-12345.jpg", true},
        {".~qvx-heic-1234.jpg", false},                                     // no number
        {".~qvx-heic--1.jpg", false},                                       // no process id
        {".~qvx-heic-12-3a.jpg", false},                                    // not a number
        {".~qvx-heic-12-3.jpeg", false},    {"~qvx-heic-12-3.jpg", false},  // not hidden
        {".~qvx-heic-12-3.jpg.jpg", false}, {".~qvx-heic-12-.jpg", false},
    };
    for (const auto& [name, ours] : cases)
        EXPECT_EQ(is_conversion_temporary_name(name), ours) << name;
}

std::set<std::string> names_in(const stdfs::path& folder) {
    // A set makes the comparison independent of the order in which the directory is read. Entries
    // are listed by their own names without being opened, so the FIFO and the links do no harm
    // here.
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

// A folder with our leftovers among look-alikes: only regular files of the exact form that no
// writer holds go; links are not followed and nothing below the folder is touched.
TEST(RemoveLeftoverTemporaries, HostileFolder) {
    TempDir dir;
    const stdfs::path folder = dir.path() / "photos";
    const stdfs::path outside = dir.path() / "outside";
    const std::string ours = ".IMG_1.jpg.quonderavelix-0123abcd.part";
    // The form that carries no original name: the marker follows the leading dot directly.
    const std::string ours_long = ".quonderavelix-89abcdef.part";
    const std::string off_by_one = ".IMG_1.jpg.quonderavelix-0123abc.part";
    const std::string link_to_file = ".IMG_2.jpg.quonderavelix-00000002.part";
    const std::string link_to_folder = ".IMG_3.jpg.quonderavelix-00000003.part";
    const std::string folder_named = ".IMG_4.jpg.quonderavelix-00000004.part";
    const std::string fifo = ".IMG_5.jpg.quonderavelix-00000005.part";
    const std::string held = ".IMG_6.jpg.quonderavelix-00000006.part";
    write_file(folder / ours, "partial");
    write_file(folder / ours_long, "partial");
    write_file(folder / ".~qvx-heic-4242-7.jpg", "half a JPEG");  // a conversion cut by a kill
    write_file(folder / off_by_one, "not ours");
    write_file(folder / "IMG_1.jpg", "photo");
    write_file(folder / "sub" / ours, "below");
    write_file(outside / "target.jpg", "someone else's");
    write_file(outside / "dir" / ours, "inside a linked folder");
    stdfs::create_symlink(outside / "target.jpg", folder / link_to_file);
    stdfs::create_symlink(outside / "dir", folder / link_to_folder);
    stdfs::create_directory(folder / folder_named);
    // An ordinary blocking open of a FIFO waits for the other end, which nobody opens here; a
    // sweep that opened it that way would hang.
    ASSERT_EQ(::mkfifo((folder / fifo).c_str(), 0600), 0);
    write_file(folder / held, "a writer is at work");
    // A flock lock belongs to one open of the file, so it conflicts with a lock tried through
    // another open even in the same process. That lets a single test be both writer and sweeper.
    // The descriptor must stay open until the reset below.
    fs::OwnedFd writer(::open((folder / held).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);

    // The three are the two partial copies and the cut conversion; the file of the same name in
    // "sub" must not add to the count.
    EXPECT_EQ(remove_leftover_temporaries(folder), 3u);
    EXPECT_EQ(names_in(folder), (std::set<std::string>{off_by_one, "IMG_1.jpg", "sub", link_to_file,
                                                       link_to_folder, folder_named, fifo, held}));
    EXPECT_TRUE(stdfs::exists(folder / "sub" / ours));
    EXPECT_EQ(qvx::testing_support::read_file(outside / "target.jpg"), "someone else's");
    // This file would vanish if the sweep went through the linked folder, since its name matches
    // exactly.
    EXPECT_TRUE(stdfs::exists(outside / "dir" / ours));

    // Once its writer is gone, the held one is a leftover like the others.
    writer.reset();
    // Closing the last descriptor of that open drops the lock. A count of 1 also shows that the
    // first sweep left nothing else it could have taken.
    EXPECT_EQ(remove_leftover_temporaries(folder), 1u);
    EXPECT_FALSE(stdfs::exists(folder / held));
    // A folder that does not exist gives zero, not an exception.
    EXPECT_EQ(remove_leftover_temporaries(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace qvx::shell
