/*
 * Runs the copy check through the fixture's command call and compares the JSON it answers with.
 * Most cases write files on the fixture's drive and scan them first, because ids are looked up in
 * the scanned session; the destination is then prepared by hand where clashes are wanted. The
 * free-space rule is tested directly, without a drive.
 */
#include "app/external/copy_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/fs.hpp"

namespace qvx::external {
namespace {

using testing_support::DriveFixture;
using testing_support::Json;
using testing_support::write_file;
namespace stdfs = std::filesystem;

Json flat() {
    return {{"type", "flat"}};
}

// Returns only the reply's value, so a refusal shows by its shape: an object with a `code`, or a
// bare string for a bad argument.
Json check(DriveFixture& f, Json ids, const stdfs::path& destination, Json layout = flat()) {
    return f
        .invoke(
            "qvx_external_check",
            {{"ids", std::move(ids)}, {"destination", destination.string()}, {"layout", layout}})
        .value;
}

TEST(CopyCheck, NoScanAndUnknownIds) {
    // The message is compared word for word below, so the language has to be fixed first.
    shell::override_ui_language(true);
    DriveFixture f;
    // Has to come before the scan, while there is no session; the empty id list leaves no id to
    // blame.
    EXPECT_EQ(check(f, Json::array(), f.dest())["code"], "noScan");
    f.file("a.jpg", "1");
    f.scan(f.drive());
    EXPECT_EQ(check(f, {"a.jpg", "nope.jpg"}, f.dest()),
              (Json{{"code", "notFound"}, {"message", "Not found: nope.jpg"}}));
}

TEST(CopyCheck, CountsBytesSpaceAndInsideSource) {
    DriveFixture f;
    f.file("a.jpg", "12345");
    f.file("DCIM/b.jpg", "123");
    f.scan(f.drive());

    // `a.jpg` is asked for twice but counts once: 2 files, 5 + 3 = 8 bytes.
    const Json got = check(f, {"a.jpg", "DCIM/b.jpg", "a.jpg"}, f.dest() / "new" / "deeper");
    EXPECT_EQ(got["insideSource"], false);
    EXPECT_EQ(got["selectedCount"], 2);
    EXPECT_EQ(got["selectedBytes"], 8);
    EXPECT_TRUE(got["freeBytes"].is_number());  // from the nearest existing ancestor
    EXPECT_EQ(got["fits"], true);
    EXPECT_EQ(got["duplicates"], Json::array());
    EXPECT_FALSE(stdfs::exists(f.dest()));  // the check creates nothing

    const std::string drive = f.drive().string();
    // A trailing slash, dot components, a folder not made yet and another letter case must all
    // still count as inside the drive.
    for (const std::string& dest :
         {drive, drive + "/", drive + "/./DCIM/../DCIM", drive + "/sub/new",
          (f.drive().parent_path() / "DRIVE" / "Sub").string()}) {
        EXPECT_EQ(check(f, Json::array(), dest)["insideSource"], true) << dest;
    }
    // Shares the drive's path as text but is a sibling folder, so a plain prefix comparison would
    // get this wrong.
    EXPECT_EQ(check(f, Json::array(), drive + "2")["insideSource"], false);
    // A destination that is not an absolute path is refused as an argument.
    EXPECT_TRUE(check(f, Json::array(), "").is_string());
    EXPECT_TRUE(check(f, Json::array(), "photos").is_string());
}

TEST(CopyCheck, ReportsWhatAlreadyExistsAtTheTargets) {
    DriveFixture f;
    f.file("A/IMG_1.jpg", "new");
    f.file("B/IMG_1.jpg", "new");
    f.file("C/folder.jpg", "x");
    f.file("D/link.jpg", "x");
    f.file("E/same.jpg", "x");
    f.scan(f.drive());
    write_file(f.dest() / "same.jpg", "existing!");
    // The half second is dropped in the reported time, which ends in `17:30:05Z`.
    ASSERT_TRUE(fs::set_times(f.dest() / "same.jpg", 0, 1714584605'500000000));
    stdfs::create_directories(f.dest() / "folder.jpg");
    // The link dangles, so a check that followed it would find nothing and miss this clash.
    stdfs::create_symlink(f.dest() / "missing", f.dest() / "link.jpg");

    const Json got = check(
        f, {"A/IMG_1.jpg", "B/IMG_1.jpg", "E/same.jpg", "C/folder.jpg", "D/link.jpg"}, f.dest());
    const Json& dups = got["duplicates"];
    ASSERT_EQ(dups.size(), 3u);  // two incoming files of one name do not clash with each other
    // Clashes follow the order of the request, not of the ids' names: E comes before C and D.
    EXPECT_EQ(dups[0]["id"], "E/same.jpg");
    EXPECT_EQ(dups[0]["target"], "same.jpg");
    EXPECT_EQ(dups[0]["existingPath"], (f.dest() / "same.jpg").string());
    EXPECT_EQ(dups[0]["existingSize"], 9);
    EXPECT_EQ(dups[0]["existingModified"], "2024-05-01T17:30:05Z");
    EXPECT_EQ(dups[0]["incomingSize"], 1);
    EXPECT_TRUE(dups[0]["incomingModified"].is_string());
    EXPECT_EQ(dups[1]["id"], "C/folder.jpg");
    EXPECT_EQ(dups[2]["id"], "D/link.jpg");

    // Mirrored, the targets keep their folders and nothing clashes.
    EXPECT_EQ(check(f, {"E/same.jpg"}, f.dest(), {{"type", "mirrorSource"}})["duplicates"],
              Json::array());
}

// The comparison is strict, so 100 bytes into 100 free is refused, and even an empty selection
// fails on a full disk. Unknown free space passes whatever the size.
TEST(CopyCheck, EqualBytesAndFreeSpaceDoNotFit) {
    EXPECT_FALSE(selection_fits(100, 100));
    EXPECT_TRUE(selection_fits(99, 100));
    EXPECT_FALSE(selection_fits(0, 0));
    EXPECT_TRUE(selection_fits(0, 1));
    EXPECT_TRUE(selection_fits(~0ull, std::nullopt));
}

}  // namespace
}  // namespace qvx::external
