#include "qvx-core/duplicates.hpp"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/name_planner.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;
using Pairs = std::vector<RenamePair>;

using testing_support::read_file;
using testing_support::write_file;

RenameDuplicate clash(std::string old_name, std::string new_name, Resolution r) {
    return RenameDuplicate{new_name, std::move(old_name), new_name, r};
}

TEST(FirstFreeDuplicate, FormWithAndWithoutExtension) {
    const auto none = [](const std::string&) { return false; };
    EXPECT_EQ(first_free_duplicate("a/b.c/x.JPG", none), "a/b.c/x_dup2.JPG");
    EXPECT_EQ(first_free_duplicate("README", none), "README_dup2");
    EXPECT_EQ(first_free_duplicate("x.tar.gz", none), "x.tar_dup2.gz");
    const Names taken = {"p_dup2.jpg", "p_dup3.jpg"};
    EXPECT_EQ(first_free_duplicate("p.jpg",
                                   [&](const std::string& c) {
                                       return std::find(taken.begin(), taken.end(), c) !=
                                              taken.end();
                                   }),
              "p_dup4.jpg");
}

// A "_dupN" form that would not fit in a name is cut before its mark, between two characters,
// and keeps its extension; a name with room keeps the plain form; a batch of a long taken name
// gets such forms, never one the file system refuses.
TEST(FittingDuplicateName, CutsTheStemToFitAndKeepsTheExtension) {
    const std::string stem(250, 'a');
    std::string wide;  // 125 two-byte letters: 250 bytes
    for (int i = 0; i < 125; ++i)
        wide += "\xC3\xA9";
    struct Row {
        std::string path;
        std::uint64_t n;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"x.JPG", 2, "x_dup2.JPG"},
        {"d/e/" + stem + ".jpg", 2, "d/e/" + stem.substr(0, 246) + "_dup2.jpg"},
        {stem + ".jpg", 10, stem.substr(0, 245) + "_dup10.jpg"},
        {stem.substr(0, 246) + ".jpg", 2, stem.substr(0, 246) + "_dup2.jpg"},
        {wide + ".jpg", 2, wide.substr(0, 246) + "_dup2.jpg"},
        {"x" + wide + ".jpg", 2, "x" + wide.substr(0, 244) + "_dup2.jpg"},
        {"a." + std::string(251, 'e'), 2, "a." + std::string(248, 'e') + "_dup2"},
    };
    for (const Row& row : rows) {
        const std::string got = fitting_duplicate_name(row.path, row.n);
        EXPECT_EQ(got, row.expected) << row.path.size() << " bytes";
        const std::size_t slash = got.rfind('/');
        EXPECT_LE(got.size() - (slash == std::string::npos ? 0 : slash + 1), kLongestNameBytes);
    }
    NamePlanner planner([&](const std::string& name) { return name == stem + ".jpg"; });
    bool own = true;
    EXPECT_EQ(planner.plan(stem + ".jpg", false, own), stem.substr(0, 246) + "_dup2.jpg");
    EXPECT_FALSE(own);
    EXPECT_EQ(planner.plan(stem + ".jpg", false, own), stem.substr(0, 246) + "_dup3.jpg");
}

TEST(AssignDupNames, NoClashesLeavesThePlan) {
    testing_support::TempDir dir;
    Pairs renames = {{"a.jpg", "b.jpg"}};
    const auto out = assign_dup_names({}, renames, dir.path());
    EXPECT_EQ(out, DupAssignment{});
    EXPECT_EQ(renames, (Pairs{{"a.jpg", "b.jpg"}}));
}

TEST(AssignDupNames, ResolutionsAndTakenNames) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "20240720_143015.jpg", "");
    write_file(d / "20240720_143015_dup2.jpg", "");
    write_file(d / "20240721_000000.jpg", "");
    write_file(d / "20240721_000000_DUP2.JPG", "");  // blocks _dup2 by name key
    write_file(d / "2024/07/20240722_000000.jpg", "");
    write_file(d / "keep.jpg", "");
    write_file(d / "drop.jpg", "");

    Pairs renames = {
        {"IMG_1.jpg", "20240720_143015.jpg"},
        {"IMG_2.jpg", "20240721_000000.jpg"},
        {"IMG_3.jpg", "20240721_000000_dup3.jpg"},  // the plan's own name blocks _dup3
        {"IMG_4.jpg", "2024/07/20240722_000000.jpg"},
        {"IMG_5.jpg", "keep.jpg"},
        {"IMG_6.jpg", "drop.jpg"},
        {"IMG_7.jpg", "other.jpg"},
    };
    const std::vector<RenameDuplicate> clashes = {
        clash("IMG_1.jpg", "20240720_143015.jpg", Resolution::keep_both),
        clash("IMG_2.jpg", "20240721_000000.jpg", Resolution::keep_both),
        clash("IMG_4.jpg", "2024/07/20240722_000000.jpg", Resolution::keep_both),
        clash("IMG_5.jpg", "keep.jpg", Resolution::keep_existing),
        clash("IMG_6.jpg", "drop.jpg", Resolution::keep_incoming),
        clash("IMG_7.jpg", "not-the-plan's.jpg", Resolution::keep_existing),  // no such rename
    };
    const auto out = assign_dup_names(clashes, renames, d);
    EXPECT_EQ(out.incoming_to_delete, (Names{"IMG_5.jpg"}));
    EXPECT_EQ(out.existing_to_delete, (Names{"drop.jpg"}));
    EXPECT_EQ(renames, (Pairs{
                           {"IMG_1.jpg", "20240720_143015_dup3.jpg"},
                           {"IMG_2.jpg", "20240721_000000_dup4.jpg"},
                           {"IMG_3.jpg", "20240721_000000_dup3.jpg"},
                           {"IMG_4.jpg", "2024/07/20240722_000000_dup2.jpg"},
                           {"IMG_6.jpg", "drop.jpg"},
                           {"IMG_7.jpg", "other.jpg"},
                       }));
    // Nothing is deleted here.
    EXPECT_TRUE(stdfs::exists(d / "drop.jpg"));
}

TEST(AssignDupNames, ChosenNamesBlockLaterOnesAndFreedNamesCount) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "a.jpg", "");
    write_file(d / "a_dup2.jpg", "");
    // Two clashes whose searches meet: the second must not take the name the first chose.
    Pairs renames = {{"x.jpg", "a_dup2.jpg"}, {"y.jpg", "a.jpg"}};
    const std::vector<RenameDuplicate> clashes = {
        clash("x.jpg", "a_dup2.jpg", Resolution::keep_both),  // -> a_dup2_dup2.jpg
        clash("y.jpg", "a.jpg", Resolution::keep_both),       // a_dup2.jpg is on disk -> _dup3
    };
    assign_dup_names(clashes, renames, d);
    EXPECT_EQ(renames, (Pairs{{"x.jpg", "a_dup2_dup2.jpg"}, {"y.jpg", "a_dup3.jpg"}}));
}

TEST(RecoverReplacements, Table) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    // Plain names pass through; the bare prefix names no target.
    write_file(d / "_qvx_replace_", "bare");
    auto out = recover_replacements(d, {"photo.jpg", "_qvx_replace_"});
    EXPECT_EQ(out.names, (Names{"photo.jpg", "_qvx_replace_"}));
    EXPECT_TRUE(out.errors.empty());

    // Nothing at the target: a plain rename.
    write_file(d / "_qvx_replace_new.jpg", "incoming");
    out = recover_replacements(d, {"_qvx_replace_new.jpg"});
    EXPECT_EQ(out.names, (Names{"new.jpg"}));
    EXPECT_EQ(read_file(d / "new.jpg"), "incoming");

    // A file at the target: replaced in one step.
    write_file(d / "old.jpg", "existing");
    write_file(d / "_qvx_replace_old.jpg", "incoming");
    out = recover_replacements(d, {"_qvx_replace_old.jpg"});
    EXPECT_EQ(out.names, (Names{"old.jpg"}));
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(read_file(d / "old.jpg"), "incoming");
    EXPECT_FALSE(stdfs::exists(d / "_qvx_replace_old.jpg"));

    // A folder at the target is never replaced; the file is kept under a free _dup name.
    stdfs::create_directories(d / "photo.jpg");
    write_file(d / "photo_dup2.jpg", "");
    write_file(d / "_qvx_replace_photo.jpg", "incoming");
    out = recover_replacements(d, {"_qvx_replace_photo.jpg"});
    EXPECT_EQ(out.names, (Names{"photo_dup3.jpg"}));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(issue_message(out.errors[0], true), "replace photo.jpg: o destino é uma pasta");
    EXPECT_EQ(read_file(d / "photo_dup3.jpg"), "incoming");
    EXPECT_TRUE(stdfs::is_directory(d / "photo.jpg"));

    // A temporary that is gone reports no name, only the problem.
    out = recover_replacements(d, {"_qvx_replace_gone.jpg"});
    EXPECT_TRUE(out.names.empty());
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].name, "gone.jpg");
    EXPECT_EQ(out.errors[0].op, OpKind::replace);
}

}  // namespace
}  // namespace qvx
