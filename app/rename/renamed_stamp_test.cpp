/*
 * Checks the renamed mark on real files in a temporary folder: writing, seeing and removing it,
 * what it does to times and other attributes, and how it treats folders, links and failing paths.
 * The helpers make a file with known times and read times and attributes back, so a test can
 * compare the state before and after. One test drives the mark through a whole apply and undo
 * instead of calling it directly. The tests need a temporary folder whose file system keeps user
 * extended attributes.
 */
#include "app/rename/renamed_stamp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>

#include "platform/fs.hpp"
#include "platform/fs_fast.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/undo.hpp"

namespace qvx {
namespace {

using testing_support::TempDir;

// Two different past times with non-zero digits down to the nanosecond, so that swapped, rounded
// or freshly set times would all show up in a comparison.
constexpr std::int64_t kAccessed = 1'500'000'000'111'222'333;
constexpr std::int64_t kModified = 1'600'000'000'444'555'666;

std::filesystem::path make_file(const TempDir& dir, const char* name) {
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << "photo bytes";
    // The times are set after the temporary stream has been closed at the end of the line above;
    // writing later would move the modification time again.
    EXPECT_TRUE(fs::set_times(p, kAccessed, kModified));
    return p;
}

fs::FileTimes times_of(const std::filesystem::path& p) {
    auto st = fs::stat(p, true);
    // A failed look is recorded as a test failure and zero times are returned, which then also
    // differ from the expected ones.
    EXPECT_TRUE(st);
    return st ? st->times : fs::FileTimes{};
}

void expect_times_kept(const std::filesystem::path& p) {
    const auto t = times_of(p);
    EXPECT_EQ(t.accessed_ns, kAccessed);
    EXPECT_EQ(t.modified_ns, kModified);
}

// Every user attribute of `p` and the mark's value, read straight from the system.
std::string attribute_list(const std::filesystem::path& p) {
    char buf[1024];
    // The system lists names only, each ended by a zero byte, and follows a link given as `p`. No
    // attributes and a failed call both give an empty text.
    const ssize_t n = ::listxattr(p.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(RenamedStamp, WriteHasRemoveKeepTheFileTimes) {
    TempDir dir;
    const auto file = make_file(dir, "IMG_0001.HEIC");
    // The creation time cannot be chosen like the other two, so it is read first and compared
    // later.
    const auto created = times_of(file).created_ns;
    EXPECT_FALSE(has_renamed_stamp(file));

    write_renamed_stamp(file);
    write_renamed_stamp(file);  // twice: still one mark holding "1"
    EXPECT_TRUE(has_renamed_stamp(file));
    // Comparing the whole list, with its closing zero byte, proves that the mark is there and that
    // nothing else was added.
    EXPECT_EQ(attribute_list(file), std::string("user.com.quonderavelix.renamed") + '\0');
    EXPECT_EQ(fs::get_xattr(file, std::string(kRenamedAttribute)).value(), "1");
    expect_times_kept(file);
    EXPECT_EQ(times_of(file).created_ns, created);

    remove_renamed_stamp(file);
    EXPECT_FALSE(has_renamed_stamp(file));
    EXPECT_EQ(attribute_list(file), "");
    expect_times_kept(file);

    remove_renamed_stamp(file);  // an unmarked file is not touched
    expect_times_kept(file);

    // The same round once more through the service interface, which is what apply and undo are
    // given.
    const RenameStamp& service = renamed_stamp_service();
    service.write_renamed_stamp(file);
    EXPECT_TRUE(service.has_renamed_stamp(file));
    service.remove_renamed_stamp(file);
    EXPECT_FALSE(service.has_renamed_stamp(file));
}

TEST(RenamedStamp, FoldersAreNeverMarkedButAnExistingMarkIsSeen) {
    TempDir dir;
    const auto folder = dir.path() / "2023";
    std::filesystem::create_directory(folder);
    write_renamed_stamp(folder);
    EXPECT_FALSE(has_renamed_stamp(folder));

    // The mark is put on with the lower-level call because `write_renamed_stamp` refuses a folder.
    // Reading has no such check on the entry's type, so the mark is seen.
    ASSERT_TRUE(fs::set_xattr_no_follow(folder, std::string(kRenamedAttribute), "1"));
    EXPECT_TRUE(has_renamed_stamp(folder));
    remove_renamed_stamp(folder);  // left alone: not a regular file
    EXPECT_TRUE(has_renamed_stamp(folder));
}

TEST(RenamedStamp, LinksAreNeverFollowed) {
    TempDir dir;
    const auto file = make_file(dir, "a.jpg");
    const auto folder = dir.path() / "sub";
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(file, dir.path() / "to-file");
    std::filesystem::create_directory_symlink(folder, dir.path() / "to-folder");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");

    // The link sits beside its target here, so a write that followed it would show up on `file` at
    // once.
    write_renamed_stamp(dir.path() / "to-file");  // neither the link nor what it names
    EXPECT_FALSE(has_renamed_stamp(file));
    EXPECT_EQ(attribute_list(file), "");
    expect_times_kept(file);
    write_renamed_stamp(dir.path() / "to-folder");
    EXPECT_FALSE(has_renamed_stamp(folder));
    write_renamed_stamp(dir.path() / "dangling");
    // The target does not exist; the calls must neither report a mark nor throw.
    EXPECT_FALSE(has_renamed_stamp(dir.path() / "dangling"));
    remove_renamed_stamp(dir.path() / "dangling");

    // A marked file seen through a link: the link carries no mark, and removing through it
    // leaves the file's mark and times alone.
    write_renamed_stamp(file);
    // Without a mark on the file, the checks below that it survives would prove nothing.
    ASSERT_TRUE(has_renamed_stamp(file));
    EXPECT_FALSE(has_renamed_stamp(dir.path() / "to-file"));
    remove_renamed_stamp(dir.path() / "to-file");
    EXPECT_TRUE(has_renamed_stamp(file));
    expect_times_kept(file);

    // The same by the open folder's handle, as an undo removes it from each file of its run.
    const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    const RenameStamp& service = renamed_stamp_service();
    // This call does not look at the entry's type first, so leaving the target alone rests on the
    // removal itself not following the link.
    service.remove_renamed_stamp_of_run_file(at, "to-file");
    EXPECT_TRUE(has_renamed_stamp(file));
    service.remove_renamed_stamp_of_run_file(at, "a.jpg");
    EXPECT_FALSE(has_renamed_stamp(file));
    service.remove_renamed_stamp_of_run_file(at, "a.jpg");  // none left: nothing happens
    expect_times_kept(file);
    ::close(at);
}

// A link in the folder is renamed like a file, and back by undo; the file it names elsewhere
// keeps its attributes and times throughout.
TEST(RenamedStamp, ApplyAndUndoLeaveAFileOutsideAloneThroughALink) {
    TempDir dir;
    const auto outside = dir.path() / "outside";
    const auto folder = dir.path() / "photos";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(folder);
    // `make_file` joins the name to the temporary folder, so "outside/kept.jpg" works only because
    // that folder was created above.
    const auto target = make_file(dir, "outside/kept.jpg");
    // A foreign attribute gives the later comparisons something to lose: they would notice both an
    // added mark and a dropped attribute.
    ASSERT_EQ(::setxattr(target.c_str(), "user.other", "v", 1, 0), 0);
    std::filesystem::create_symlink(target, folder / "IMG_1.jpg");
    std::ofstream(folder / "IMG_2.jpg") << "inside";

    // The lists are filled by hand, without a scan; the new names also make the apply move both
    // entries into a sub-folder.
    ScanResult lists;
    lists.renames = {{"IMG_1.jpg", "2024/a.jpg"}, {"IMG_2.jpg", "2024/b.jpg"}};
    const ApplyReport report = apply_plan(folder, lists, ApplyOptions{},
                                          ApplyServices{renamed_stamp_service(), nullptr, {}});
    ASSERT_TRUE(report.errors.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "2024/a.jpg"));
    // The regular file beside the link does get its mark, which shows that marking was active in
    // this run and that the target was not spared by chance.
    EXPECT_TRUE(has_renamed_stamp(folder / "2024/b.jpg"));
    EXPECT_EQ(attribute_list(target), std::string("user.other") + '\0');
    expect_times_kept(target);

    // The undo works from the report of the apply above. `value()` throws if there is no result,
    // which fails the test.
    const UndoResult undone = undo_last_run(folder, report, false, renamed_stamp_service()).value();
    EXPECT_TRUE(undone.errors.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "IMG_1.jpg"));
    EXPECT_FALSE(has_renamed_stamp(folder / "IMG_2.jpg"));
    EXPECT_EQ(attribute_list(target), std::string("user.other") + '\0');
    expect_times_kept(target);
}

TEST(RenamedStamp, FailuresAreSilent) {
    TempDir dir;
    const auto missing = dir.path() / "missing.jpg";
    write_renamed_stamp(missing);
    remove_renamed_stamp(missing);
    EXPECT_FALSE(has_renamed_stamp(missing));
    // Neither call may create the file it could not find.
    EXPECT_FALSE(std::filesystem::exists(missing));

    const auto file = make_file(dir, "plain.jpg");
    // A regular file stands where a folder is needed, so the lookup fails in another way than for
    // a missing name.
    const auto below_file = file / "x.jpg";  // ENOTDIR
    write_renamed_stamp(below_file);
    EXPECT_FALSE(has_renamed_stamp(below_file));

    // A file system without user attributes: procfs refuses them like FAT or exFAT would.
    const std::filesystem::path proc_file = "/proc/self/status";
    write_renamed_stamp(proc_file);
    EXPECT_FALSE(has_renamed_stamp(proc_file));
    remove_renamed_stamp(proc_file);
}

}  // namespace
}  // namespace qvx
