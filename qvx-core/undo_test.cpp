#include "qvx-core/undo.hpp"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing_support::FakeConverter;
using testing_support::TempDir;
using testing_support::write_file;
using Files = std::map<std::string, std::string>;
using Pairs = std::vector<RenamePair>;
using Names = std::vector<std::string>;

struct UndoFixture : testing_support::FolderTest {
    FakeConverter converter;
    ApplyOptions options;
    ScanResult lists;

    ApplyReport apply() {
        return apply_plan(dir.path(), lists, options, ApplyServices{stamp, &converter, {}});
    }
    UndoResult undo(const ApplyReport& report, bool english = true) {
        return undo_last_run(dir.path(), report, english, stamp).value();
    }
    bool marked(const std::string& name) { return stamp.has_renamed_stamp(dir.path() / name); }
};

TEST_F(UndoFixture, ApplyUndoApplyAgain) {
    const Files original = {{"IMG_1.jpg", "1"},     {"IMG_2.jpg", "2"},
                            {"sub/IMG_3.jpg", "3"}, {"IMG_4.HEIC", "4"},
                            {"IMG_4.MOV", "live4"}, {"sub/IMG_5.MOV", "live5"},
                            {"2024/keep.txt", "k"}};
    put(original);
    stamp.marked.insert((dir.path() / "IMG_2.jpg").lexically_normal().string());
    lists.renames = {{"IMG_1.jpg", "2024/07/20240701_100000.jpg"},
                     {"IMG_2.jpg", "2024/07/20240701_100001.jpg"},
                     {"sub/IMG_3.jpg", "sub/2023/12/25/20231225_080000.jpg"},
                     {"IMG_4.HEIC", "2024/08/20240801_090000.jpg"}};
    lists.junk = {"IMG_4.MOV", "sub/IMG_5.MOV"};
    options.convert = {"IMG_4.HEIC"};
    options.english = true;

    const Files applied = {{"2024/07/20240701_100000.jpg", "1"},
                           {"2024/07/20240701_100001.jpg", "2"},
                           {"sub/2023/12/25/20231225_080000.jpg", "3"},
                           {"2024/08/20240801_090000.jpg", "jpeg:4"},
                           {"2024/08/20240801_090000.heic", "4"},
                           {"_livephoto_originals/IMG_4.MOV", "live4"},
                           {"sub/_livephoto_originals/IMG_5.MOV", "live5"},
                           {"2024/keep.txt", "k"}};
    auto report = apply();
    ASSERT_TRUE(report.errors.empty());
    EXPECT_EQ(files(), applied);

    // Undo in the other language: the live-photo folders are still found.
    const auto result = undo(report, /*english=*/false);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.renames_undone, 4u);  // three renames and the kept HEIC original
    EXPECT_EQ(result.moved_back, 2u);
    EXPECT_EQ(result.unrecoverable, 0u);
    EXPECT_EQ(files(), original);
    // Emptied folders are gone; a folder holding another file stays, and so do its ancestors.
    EXPECT_FALSE(stdfs::exists(dir.path() / "2024/07"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "2024/08"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "sub/2023"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "_livephoto_originals"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "sub/_livephoto_originals"));
    EXPECT_TRUE(stdfs::exists(dir.path() / "2024/keep.txt"));
    // The mark stays only where it was before the run.
    EXPECT_FALSE(marked("IMG_1.jpg"));
    EXPECT_TRUE(marked("IMG_2.jpg"));
    EXPECT_FALSE(marked("IMG_4.HEIC"));
    // The undo's lines, before the one that says it is over.
    const std::string text = log();
    const std::string undone = text.substr(0, text.rfind("undo-end,#"));
    EXPECT_TRUE(
        undone.ends_with("undo-rename,2024/07/20240701_100000.jpg,IMG_1.jpg\n"
                         "undo-rename,2024/07/20240701_100001.jpg,IMG_2.jpg\n"
                         "undo-rename,sub/2023/12/25/20231225_080000.jpg,sub/IMG_3.jpg\n"
                         "undo-rename,2024/08/20240801_090000.heic,IMG_4.HEIC\n"
                         "undo-move,_livephoto_originals/IMG_4.MOV,IMG_4.MOV\n"
                         "undo-move,sub/_livephoto_originals/IMG_5.MOV,sub/IMG_5.MOV\n"
                         "undo-convert,2024/08/20240801_090000.jpg,\n"))
        << log();

    report = apply();
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(files(), applied);
}

// Names the run freed in any order: a chain (a file takes the name another one left), a swap, a
// cycle of three, a chain through a date folder, and a change of letter case only. After the
// undo every old name holds the bytes it held before the run, marked as before, no temporary
// is left, and the log says each file that went back.
TEST_F(UndoFixture, ChainsSwapsAndCyclesAllComeBack) {
    struct Case {
        const char* name;
        Files before;
        Pairs renames;
    };
    const Case cases[] = {
        {"chain",
         {{"IMG_0002.jpg", "taken 2024"}, {"Viagem_20240302_113001.jpg", "undated"}},
         // The plan lists the undated file first: its old name is only freed by the undo of
         // the other.
         {{"Viagem_20240302_113001.jpg", "Viagem_20230702_120000.jpg"},
          {"IMG_0002.jpg", "Viagem_20240302_113001.jpg"}}},
        {"chain the other way round",
         {{"IMG_0002.jpg", "taken 2024"}, {"Viagem_20240302_113001.jpg", "undated"}},
         {{"IMG_0002.jpg", "Viagem_20240302_113001.jpg"},
          {"Viagem_20240302_113001.jpg", "Viagem_20230702_120000.jpg"}}},
        {"swap", {{"a.jpg", "A"}, {"b.jpg", "B"}}, {{"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}}},
        {"cycle of three",
         {{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}},
         {{"a.jpg", "b.jpg"}, {"b.jpg", "c.jpg"}, {"c.jpg", "a.jpg"}}},
        {"chain of four through folders",
         {{"1.jpg", "one"}, {"2024/2.jpg", "two"}, {"3.jpg", "three"}, {"x.jpg", "other"}},
         {{"1.jpg", "2024/2.jpg"}, {"2024/2.jpg", "3.jpg"}, {"3.jpg", "2025/4.jpg"}}},
        {"letter case only", {{"IMG_1.JPG", "upper"}}, {{"IMG_1.JPG", "IMG_1.jpg"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        testing_support::FakeStamp marks;
        for (const auto& [name, content] : c.before)
            write_file(folder.path() / name, content);
        const auto files_now = [&] {
            auto f = testing_support::tree_of(folder.path());
            f.erase("_rename_log.csv");
            return f;
        };
        ScanResult plan;
        plan.renames = c.renames;
        const auto report =
            apply_plan(folder.path(), plan, ApplyOptions{}, ApplyServices{marks, &converter, {}});
        ASSERT_TRUE(report.errors.empty());
        ASSERT_EQ(report.renamed_pairs.size(), c.renames.size());
        ASSERT_NE(files_now(), c.before);

        const auto result = undo_last_run(folder.path(), report, true, marks).value();
        EXPECT_TRUE(result.errors.empty()) << issue_message(result.errors.front(), true);
        EXPECT_EQ(result.renames_undone, c.renames.size());
        EXPECT_EQ(files_now(), c.before);
        EXPECT_TRUE(marks.marked.empty());
        const std::string log_text = testing_support::read_file(folder.path() / "_rename_log.csv");
        for (const auto& pair : c.renames)
            EXPECT_NE(log_text.find(log_line("undo-rename", pair.new_name, pair.old_name)),
                      std::string::npos)
                << log_text;
        EXPECT_FALSE(stdfs::exists(folder.path() / ".qvx-undo"));
    }
}

// A file that is not of the run at an old name is still an error, and nothing is replaced: the
// file of the run stays under its new name, and so does each file of its chain whose old name
// that holds; every file under a temporary name on the way is back under a name of its own,
// and files outside the chain still come back.
TEST_F(UndoFixture, AFileNotOfTheRunAtAnOldNameStopsItsChainOnly) {
    put({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {"x.jpg", "X"}});
    lists.renames = {
        {"a.jpg", "b.jpg"}, {"b.jpg", "c.jpg"}, {"c.jpg", "d.jpg"}, {"x.jpg", "y.jpg"}};
    const auto report = apply();
    ASSERT_TRUE(report.errors.empty());
    write_file(dir.path() / "a.jpg", "new file");  // put there by the user after the run
    const auto result = undo(report);
    EXPECT_EQ(result.renames_undone, 1u);
    ASSERT_EQ(result.errors.size(), 3u);
    EXPECT_EQ(result.errors[0], (Issue{issue::TargetExists{"a.jpg"}, "b.jpg", OpKind::undo}));
    EXPECT_EQ(issue_message(result.errors[0], false), "desfazer b.jpg: a.jpg já existe");
    EXPECT_EQ(result.errors[1], (Issue{issue::TargetExists{"b.jpg"}, "c.jpg", OpKind::undo}));
    EXPECT_EQ(result.errors[2], (Issue{issue::TargetExists{"c.jpg"}, "d.jpg", OpKind::undo}));
    EXPECT_EQ(files(), (Files{{"a.jpg", "new file"},
                              {"b.jpg", "A"},
                              {"c.jpg", "B"},
                              {"d.jpg", "C"},
                              {"x.jpg", "X"}}));
    // The files that stay keep the mark of the run.
    EXPECT_TRUE(marked("b.jpg"));
    EXPECT_TRUE(marked("c.jpg"));
    EXPECT_TRUE(marked("d.jpg"));
    EXPECT_FALSE(marked("x.jpg"));
}

TEST_F(UndoFixture, DeletedAndDisplacedFilesAreReportedOthersRestored) {
    put({{"a.jpg", "A"}, {"b.jpg", "B"}, {"IMG.MOV", "live"}});
    lists.renames = {{"a.jpg", "x.jpg"}, {"b.jpg", "y.jpg"}};
    lists.junk = {"IMG.MOV"};
    const auto report = apply();
    stdfs::remove(dir.path() / "x.jpg");             // the user deleted it
    write_file(dir.path() / "IMG.MOV", "new file");  // the companion's place is taken
    const auto result = undo(report);
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_EQ(issue_message(result.errors[0], true),
              "undo x.jpg: No such file or directory (os error 2)");
    EXPECT_EQ(issue_message(result.errors[1], true), "undo IMG.MOV: already exists in the folder");
    EXPECT_EQ(result.renames_undone, 1u);
    EXPECT_EQ(result.moved_back, 0u);
    EXPECT_EQ(
        files(),
        (Files{{"b.jpg", "B"}, {"IMG.MOV", "new file"}, {"_originais_livephoto/IMG.MOV", "live"}}));
}

TEST_F(UndoFixture, DeletedOriginalsAndDeletionsAreUnrecoverable) {
    put({{"IMG_1.HEIC", "h1"}, {"IMG_2.HEIC", "h2"}, {"gone.jpg", "g"}, {"in.jpg", "i"}});
    options.convert = {"IMG_1.HEIC", "IMG_2.HEIC"};
    options.delete_converted = true;
    options.existing_to_delete = {"gone.jpg"};
    lists.renames = {{"IMG_1.HEIC", "a.jpg"}, {"IMG_2.HEIC", "b.jpg"}, {"in.jpg", "gone.jpg"}};
    const auto result = undo(apply());
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.unrecoverable, 3u);  // one "delete," line and two conversions
    EXPECT_EQ(result.converted_originals, 2u);
    EXPECT_EQ(files(), (Files{{"a.jpg", "jpeg:h1"}, {"b.jpg", "jpeg:h2"}, {"in.jpg", "i"}}));
}

TEST_F(UndoFixture, KeptOriginalThatDisappearedLeavesItsJpeg) {
    put({{"IMG_1.HEIC", "h1"}});
    options.convert = {"IMG_1.HEIC"};
    lists.renames = {{"IMG_1.HEIC", "a.jpg"}};
    const auto report = apply();
    stdfs::remove(dir.path() / "a.heic");
    const auto result = undo(report);
    ASSERT_EQ(result.errors.size(), 1u);  // only the rename of the vanished original
    EXPECT_EQ(result.errors[0].name, "a.heic");
    EXPECT_EQ(files(), (Files{{"a.jpg", "jpeg:h1"}}));
}

TEST_F(UndoFixture, JpegThatTookAFreedNameIsDeletedBeforeThatNameIsRestored) {
    put({{"20240720_143015.jpg", "jpg"}, {"IMG_0002.HEIC", "heic"}});
    options.convert = {"IMG_0002.HEIC"};
    lists.renames = {{"20240720_143015.jpg", "20240720_143015_1.jpg"},
                     {"IMG_0002.HEIC", "20240720_143015.jpg"}};
    const auto report = apply();
    ASSERT_TRUE(report.errors.empty());
    const auto result = undo(report);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(files(), (Files{{"20240720_143015.jpg", "jpg"}, {"IMG_0002.HEIC", "heic"}}));
}

TEST_F(UndoFixture, CopyModeDeletesTheCopiesOnly) {
    put({{"a.jpg", "A"},
         {"b.jpg", "B"},
         {"renomeados/2024/07/x.jpg", "A"},
         {"renomeados/y.jpg", "B"}});
    ApplyReport report;
    report.log_path = dir.path() / "_rename_log.csv";
    report.copy_mode = true;
    report.copied_pairs = {{"a.jpg", "2024/07/x.jpg"}, {"b.jpg", "y.jpg"}, {"c.jpg", "z.jpg"}};
    report.created_folders = {"renomeados", "renomeados/2024", "renomeados/2024/07"};
    const auto result = undo(report, /*english=*/true);  // created under the other language
    EXPECT_EQ(result.renames_undone, 2u);
    EXPECT_EQ(result.unrecoverable, 0u);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(issue_message(result.errors[0], true),
              "undo copy z.jpg: No such file or directory (os error 2)");
    EXPECT_EQ(files(), (Files{{"a.jpg", "A"}, {"b.jpg", "B"}}));
    EXPECT_FALSE(stdfs::exists(dir.path() / "renomeados"));
    EXPECT_EQ(log(),
              "\xEF\xBB\xBF"
              "undo-copy,renomeados/2024/07/x.jpg,\n"
              "undo-copy,renomeados/y.jpg,\n");
}

// The deletions come from the run's report: the log is never read.
TEST_F(UndoFixture, EmptyReportTouchesNothingButCountsDeletions) {
    put({{"a.jpg", "A"}});
    write_file(dir.path() / "_rename_log.csv", "acao,original,destino\ndelete,x,\ndelete,y,\n");
    ApplyReport report;
    report.log_path = dir.path() / "_rename_log.csv";
    report.deleted = 2;
    const auto result = undo(report);
    EXPECT_EQ(result, (UndoResult{{}, 0, 0, 2}));
    EXPECT_EQ(log(), "acao,original,destino\ndelete,x,\ndelete,y,\n");
}

TEST(RemoveEmptiedFolders, DeepestFirstKeepingFoldersInUse) {
    TempDir dir;
    write_file(dir.path() / "renamed/a/b/other.txt", "o");
    stdfs::create_directories(dir.path() / "renamed/a/b/c/d");
    stdfs::create_directories(dir.path() / "renamed/x/y");
    FolderMaker folders(dir.path());
    remove_emptied_folders(folders, "renamed", {"a/b/c/d/f.jpg", "x/y/g.jpg", "top.jpg"});
    EXPECT_FALSE(stdfs::exists(dir.path() / "renamed/a/b/c"));
    EXPECT_TRUE(stdfs::exists(dir.path() / "renamed/a/b/other.txt"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "renamed/x"));
    EXPECT_TRUE(stdfs::exists(dir.path() / "renamed"));  // not one of the names' folders
}

TEST(FindLanguageFolder, LinksDoNotCount) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "real");
    stdfs::create_directory_symlink(dir.path() / "real", dir.path() / "renamed");
    EXPECT_EQ(find_language_folder(dir.path(), kCopyFolderNames, true), dir.path() / "renamed");
    stdfs::create_directories(dir.path() / "renomeados");
    EXPECT_EQ(find_language_folder(dir.path(), kCopyFolderNames, true), dir.path() / "renomeados");
}

}  // namespace
}  // namespace qvx

namespace qvx {
namespace {

// A mark that also records, for each removal, whether the file was still under that name.
class OrderStamp : public testing_support::FakeStamp {
  public:
    void remove_renamed_stamp(const stdfs::path& path) const override {
        removed_at.push_back({path.filename().string(), fs::exists_no_follow(path)});
        FakeStamp::remove_renamed_stamp(path);
    }
    mutable std::vector<std::pair<std::string, bool>> removed_at;
};

// A kill between the rename back and the removal of the mark would leave a file under its old
// name that the scan skips for good: the mark goes while the file still has its new name.
TEST(UndoOrder, TheMarkGoesBeforeTheFileTakesItsOldNameBack) {
    TempDir dir;
    write_file(dir.path() / "IMG_1.jpg", "1");
    OrderStamp stamp;
    FakeConverter converter;
    ScanResult lists;
    lists.renames = {{"IMG_1.jpg", "20240101_120000.jpg"}};
    const ApplyReport report =
        apply_plan(dir.path(), lists, ApplyOptions{}, ApplyServices{stamp, &converter, {}});
    ASSERT_TRUE(report.errors.empty());
    ASSERT_TRUE(stamp.has_renamed_stamp(dir.path() / "20240101_120000.jpg"));

    const UndoResult result = undo_last_run(dir.path(), report, true, stamp).value();
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(stamp.removed_at,
              (std::vector<std::pair<std::string, bool>>{{"20240101_120000.jpg", true}}));
    EXPECT_TRUE(stamp.marked.empty());
    EXPECT_TRUE(stdfs::exists(dir.path() / "IMG_1.jpg"));
}

}  // namespace
}  // namespace qvx
