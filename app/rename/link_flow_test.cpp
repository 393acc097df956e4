// Links put at the names a run creates, driven through the real commands as the page drives
// them: a year folder and the copy folder that point out of the chosen folder. Nothing outside
// changes, nothing inside is lost or doubled, and the summary names the folder.
#include <gtest/gtest.h>

#include "app/rename/testing/flow_folder.hpp"
#include "qvx-core/run_record.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

Json open_scan_prepare(RenameFixture& f, Json prepare_args) {
    EXPECT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok);
    const std::size_t before = f.payloads(kScanDoneEvent).size();
    EXPECT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
    f.wait_done(kScanDoneEvent, before + 1);
    return prepare(f, std::move(prepare_args));
}

TEST(LinkFlow, LinksAtTheYearAndCopyFolderNamesMoveNothingOut) {
    RenameFixture f;
    const stdfs::path outside = f.root() / "outside";
    put_file(outside / "01/theirs.jpg", "their photo", kT);
    put_file(f.folder() / "IMG_0001.JPG", "one", kT);               // 2023/11
    put_file(f.folder() / "IMG_0002.JPG", "two", kT + 86400 * 60);  // 2024/01
    stdfs::create_directory_symlink("../outside", f.folder() / "2023");
    stdfs::create_directory_symlink("../outside", f.folder() / "renomeados");
    const Files outside_before = contents(outside);
    const Files inside_before = contents(f.folder());

    open_scan_prepare(f, {{"convertHeic", false}, {"organization", "byYearMonth"}});
    const Json done = apply(f, {{"mode", "rename"}});
    const Json errors = done["summary"]["errors"];
    ASSERT_EQ(errors.size(), 1u) << done;
    EXPECT_EQ(errors[0]["path"], "IMG_0001.JPG");
    EXPECT_EQ(errors[0]["message"],
              "renomear IMG_0001.JPG: a pasta 2023 é um link simbólico; nada foi movido por ele");
    EXPECT_EQ(contents(outside), outside_before);
    EXPECT_EQ(contents(f.folder()),
              (Files{{"IMG_0001.JPG", "one"}, {"2024/01/20240113_221320.jpg", "two"}}));

    const Json undone = ok_value(f, "qvx_rename_undo");
    EXPECT_EQ(undone["errors"], Json::array()) << undone;
    EXPECT_EQ(contents(f.folder()), inside_before);
    EXPECT_FALSE(stdfs::exists(f.folder() / "2024")) << "made by the run, removed by its undo";
    EXPECT_EQ(contents(outside), outside_before);

    // Copy mode: the copy folder's name is a link, so no copy is made at all.
    open_scan_prepare(f, {{"convertHeic", false}});
    const Json copied = apply(f, {{"mode", "copy"}});
    EXPECT_EQ(copied["summary"]["copied"], 0) << copied;
    EXPECT_EQ(copied["summary"]["errors"].size(), 3u) << copied;  // the folder, then each photo
    EXPECT_EQ(contents(outside), outside_before);
    auto inside = contents(f.folder());
    inside.erase(std::string(kRunRecordName));  // the copy run's record stays for its finalise
    EXPECT_EQ(inside, inside_before);
    const Json final = ok_value(f, "qvx_rename_finalize_copy");
    EXPECT_EQ(final["deletedOriginals"], 0);
    EXPECT_EQ(contents(f.folder()), inside_before);
    EXPECT_EQ(contents(outside), outside_before);
}

}  // namespace
}  // namespace qvx::folder_rename
