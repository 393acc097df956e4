// A symbolic link at a name a run creates (a date folder, the set-aside folder, the copy folder's
// sub-folders) never lets a file out of the chosen folder: the files that would go there stay,
// with an issue naming the folder, and undo removes only the folders the run made.
#include <gtest/gtest.h>

#include "qvx-core/apply.hpp"
#include "qvx-core/finalize.hpp"
#include "qvx-core/testing/folder_fixture.hpp"
#include "qvx-core/undo.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing_support::FakeConverter;
using testing_support::tree_of;
using testing_support::write_file;
using Files = std::map<std::string, std::string>;

struct LinkCase {
    const char* what;
    const char* link;    // where the link stands, relative to the chosen folder
    const char* target;  // what it points at (relative to the link)
    std::vector<RenamePair> renames;
    std::vector<std::string> junk;
    bool convert_first = false;
    std::string stuck_old;  // the file whose move the link stops
    std::string folder;     // the folder the issue names
};

struct RunLinks : ::testing::Test {
    testing_support::TempDir root;
    testing_support::FakeStamp stamp;
    FakeConverter converter;
    stdfs::path chosen() const { return root.path() / "photos"; }
    stdfs::path outside() const { return root.path() / "outside"; }
};

TEST_F(RunLinks, ApplyNeverMovesAFileThroughALinkAndUndoKeepsFoldersItDidNotMake) {
    const std::vector<LinkCase> cases = {
        {"year folder",
         "2023",
         "../outside",
         {{"IMG_1.jpg", "2023/01/20230101_120000.jpg"}, {"IMG_2.jpg", "2024/02/20240201_0.jpg"}},
         {},
         false,
         "IMG_1.jpg",
         "2023"},
        {"month folder",
         "2024/01",
         "../../outside",
         {{"IMG_1.jpg", "2024/01/20240101_120000.jpg"}, {"IMG_2.jpg", "2024/02/20240201_0.jpg"}},
         {},
         false,
         "IMG_1.jpg",
         "2024/01"},
        {"set-aside folder",
         "_livephoto_originals",
         "../outside",
         {{"IMG_2.jpg", "2024/02/20240201_0.jpg"}},
         {"IMG_1.jpg"},
         false,
         "IMG_1.jpg",
         "_livephoto_originals"},
        {"conversion's folder",
         "2023",
         "../outside",
         {{"IMG_1.HEIC", "2023/01/20230101_120000.jpg"}, {"IMG_2.jpg", "2024/02/20240201_0.jpg"}},
         {},
         true,
         "IMG_1.HEIC",
         "2023"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(chosen());
        stdfs::remove_all(outside());
        stdfs::create_directories(outside());
        write_file(outside() / "theirs.txt", "outside file");
        stdfs::create_directories(chosen() / "2024");  // there before the run, empty
        write_file(chosen() / (c.convert_first ? "IMG_1.HEIC" : "IMG_1.jpg"), "one");
        write_file(chosen() / "IMG_2.jpg", "two");
        stdfs::create_directories((chosen() / c.link).parent_path());
        stdfs::create_directory_symlink(c.target, chosen() / c.link);
        const Files outside_before = tree_of(outside());

        ScanResult lists;
        lists.renames = c.renames;
        lists.junk = c.junk;
        ApplyOptions options;
        options.english = true;
        if (c.convert_first)
            options.convert.insert("IMG_1.HEIC");
        const ApplyReport report =
            apply_plan(chosen(), lists, options, ApplyServices{stamp, &converter, {}});

        EXPECT_EQ(tree_of(outside()), outside_before);
        ASSERT_EQ(report.errors.size(), 1u);
        EXPECT_EQ(report.errors[0].name, c.stuck_old);
        EXPECT_EQ(report.errors[0].kind, IssueKind{issue::FolderIsLink{c.folder}});
        EXPECT_TRUE(stdfs::exists(chosen() / c.stuck_old));
        EXPECT_TRUE(stdfs::exists(chosen() / "2024/02/20240201_0.jpg"));

        undo_last_run(chosen(), report, true, stamp);
        EXPECT_TRUE(stdfs::exists(chosen() / "IMG_2.jpg"));
        EXPECT_TRUE(stdfs::is_directory(chosen() / "2024")) << "there before the run";
        EXPECT_FALSE(stdfs::exists(chosen() / "2024/02")) << "made by the run";
        EXPECT_EQ(tree_of(outside()), outside_before);
        EXPECT_TRUE(stdfs::is_symlink(chosen() / c.link));
    }
}

// Another program swaps a date folder for a link while the run is under way (the folder moved
// aside, a link to a folder elsewhere put at its name): from the swap on, the files that would
// go through it stay under their old names with an issue naming the folder, none lands outside,
// none is lost, and undo touches nothing outside either.
TEST_F(RunLinks, FolderSwappedForALinkMidRunSendsNothingOutside) {
    constexpr int kFiles = 12;
    constexpr int kSwapAt = 5;  // the swap comes right before the fifth file's move
    stdfs::create_directories(outside() / "01");
    write_file(outside() / "theirs.txt", "outside file");
    ScanResult lists;
    Files before;
    for (int i = 0; i < kFiles; ++i) {
        const std::string old_name = "IMG_" + std::to_string(i) + ".jpg";
        write_file(chosen() / old_name, "photo " + std::to_string(i));
        before[old_name] = "photo " + std::to_string(i);
        lists.renames.push_back({old_name, "2023/01/20230101_1200" +
                                               std::string(i < 10 ? "0" : "") + std::to_string(i) +
                                               ".jpg"});
    }
    const Files outside_before = tree_of(outside());
    int moves = 0;
    const ApplyCheckpoint swap = [&](ApplyStep step, std::string_view) {
        if (step != ApplyStep::phase2 || ++moves != kSwapAt)
            return;
        stdfs::rename(chosen() / "2023", chosen() / "2023.moved");
        stdfs::create_directory_symlink("../outside", chosen() / "2023");
    };
    const ApplyReport report =
        apply_plan(chosen(), lists, ApplyOptions{}, ApplyServices{stamp, &converter, swap});

    EXPECT_EQ(tree_of(outside()), outside_before);
    EXPECT_EQ(report.renamed, kSwapAt - 1u);
    ASSERT_EQ(report.errors.size(), std::size_t(kFiles - kSwapAt + 1));
    for (const Issue& error : report.errors)
        EXPECT_EQ(error.kind, IssueKind{issue::FolderIsLink{"2023"}}) << error.name;
    // Every photo once: the moved ones in the folder as it was moved, the others as they were.
    Files now = tree_of(chosen());
    now.erase("_rename_log.csv");
    ASSERT_EQ(now.size(), before.size());
    for (int i = 0; i < kFiles; ++i) {
        const RenamePair& pair = lists.renames[i];
        const std::string at =
            i < kSwapAt - 1 ? "2023.moved/" + pair.new_name.substr(5) : pair.old_name;
        EXPECT_EQ(now[at], before[pair.old_name]) << at;
    }

    undo_last_run(chosen(), report, true, stamp);
    EXPECT_EQ(tree_of(outside()), outside_before);
    EXPECT_TRUE(stdfs::is_symlink(chosen() / "2023"));
}

TEST_F(RunLinks, FinalizeNeverPromotesThroughALinkNorTrustsALinkedCopyFolder) {
    struct Case {
        const char* what;
        const char* link;
        const char* target;
    };
    for (const Case& c : {Case{"promotion's folder", "2023", "../outside"},
                          Case{"copy folder's sub-folder", "renamed/2023", "../../outside"}}) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(chosen());
        stdfs::remove_all(outside());
        stdfs::create_directories(outside() / "01");
        write_file(chosen() / "IMG_1.jpg", "one");
        if (std::string(c.link) == "2023") {
            write_file(chosen() / "renamed/2023/01/20230101_120000.jpg", "one");
        } else {
            // What the link offers as the copy: the same bytes, outside.
            write_file(outside() / "01/20230101_120000.jpg", "one");
            stdfs::create_directories(chosen() / "renamed");
        }
        stdfs::create_directory_symlink(c.target, chosen() / c.link);
        const Files outside_before = tree_of(outside());

        const auto result = finalize_copy(chosen(), {{"IMG_1.jpg", "2023/01/20230101_120000.jpg"}},
                                          {}, chosen() / "_rename_log.csv", {}, true, stamp);
        EXPECT_EQ(result.deleted_originals, 0u);
        ASSERT_FALSE(result.errors.empty());
        EXPECT_TRUE(std::holds_alternative<issue::FolderIsLink>(result.errors[0].kind))
            << issue_message(result.errors[0], true);
        EXPECT_EQ(testing_support::read_file(chosen() / "IMG_1.jpg"), "one");
        EXPECT_EQ(tree_of(outside()), outside_before);
    }
}

TEST_F(RunLinks, CopyModeUndoNeverDeletesThroughALinkedCopyFolder) {
    stdfs::create_directories(outside());
    write_file(outside() / "20240101_120000.jpg", "their photo");
    write_file(chosen() / "IMG_1.jpg", "one");
    stdfs::create_directory_symlink("../outside", chosen() / "renamed");
    ApplyReport report;
    report.copy_mode = true;
    report.log_path = chosen() / "_rename_log.csv";
    report.copied_pairs = {{"IMG_1.jpg", "20240101_120000.jpg"}};
    const UndoResult result = undo_last_run(chosen(), report, true, stamp).value();
    EXPECT_EQ(result.renames_undone, 0u);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(testing_support::read_file(outside() / "20240101_120000.jpg"), "their photo");
}

}  // namespace
}  // namespace qvx
