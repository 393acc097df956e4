/*
 * Checks the entries and the JSON built from hand-made volumes, then that the command answers
 * through the shell fixture.
 */
#include "app/external/drive_list.hpp"

#include <gtest/gtest.h>

#include "app/shell/testing/shell_fixture.hpp"

namespace qvx::external {
namespace {

using volumes::DriveKind;
using volumes::Volume;

TEST(DriveList, LabelsFallBackToThePath) {
    // The blank label mixes a space, a tab and a no-break space, so ASCII trimming alone would
    // keep it. The byte 0xff never occurs in UTF-8, and 0xe9 at the end of a label starts a
    // sequence that is never finished.
    const std::vector<Volume> found{
        {"/media/u/CARD", std::string(" My Card "), DriveKind::removable, 100, 40},
        {"/media/u/BLANK", std::string(" \t\u00a0"), DriveKind::external, 10, 1},
        {"/media/u/NONE", std::nullopt, DriveKind::removable, 10, 1},
        {"/media/u/\xff", std::string("bad path"), DriveKind::removable, 10, 1},
        {"/media/u/BYTES", std::string("caf\xe9"), DriveKind::removable, 10, 1},
    };
    const std::vector<DriveEntry> got = drive_entries(found);
    // Five volumes give four entries: the one with the invalid path is dropped, so BYTES moves up
    // to index 3.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (DriveEntry{"/media/u/CARD", " My Card ", DriveKind::removable, 100, 40}));
    EXPECT_EQ(got[1].label, "/media/u/BLANK");
    EXPECT_EQ(got[2].label, "/media/u/NONE");
    EXPECT_EQ(got[3].label, "caf\uFFFD");
    // Compared as text, so the order of the keys counts too.
    EXPECT_EQ(drive_entries_json({got[0], got[1]}).dump(),
              R"([{"path":"/media/u/CARD","label":" My Card ","kind":"removable",)"
              R"("totalBytes":100,"freeBytes":40},{"path":"/media/u/BLANK",)"
              R"("label":"/media/u/BLANK","kind":"external","totalBytes":10,"freeBytes":1}])");
}

TEST(DriveList, TheCommandAnswersAnArray) {
    shell::testing_support::ShellFixture shell;
    const host::Answer answer = shell.invoke("qvx_drives_list");
    EXPECT_TRUE(answer.ok);
    // An empty array passes as well.
    EXPECT_TRUE(answer.value.is_array());
}

}  // namespace
}  // namespace qvx::external
