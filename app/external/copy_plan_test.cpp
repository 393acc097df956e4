/*
 * Checks the naming side of a drive copy without copying anything: where a layout puts an item,
 * which relative paths may be joined, how requested ids become items, and which final target the
 * plan gives each item. The plan tests put files in a temporary folder, plan against it and read
 * the returned maps by item id. Most of them pass no source folder, so names alone decide. The
 * last test also passes a source, which brings in the byte comparison and the `already_there`
 * answers.
 */
#include "app/external/copy_plan.hpp"

#include <gtest/gtest.h>

#include "app/external/copy_check.hpp"

#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::external {
namespace {

namespace stdfs = std::filesystem;
using testing_support::write_file;
using Type = ExternalCopyLayout::Type;

// Sets only the id and the capture date. That is enough for naming, since the target's name is the
// last component of the id, but an item compared by bytes needs its size set as well.
ExternalItem item(std::string id, std::optional<DateTime> captured = std::nullopt) {
    ExternalItem out;
    out.id = std::move(id);
    out.captured = captured;
    return out;
}

// 2024-05-31 23:30:00 as wall-clock fields.
constexpr DateTime kMay31Late = DateTime::from_unix(1717198200);

// One item goes through each layout, so that only the layout explains a different target. The last
// two cases have no sub-folder to use, one for lack of a mode and one for lack of a capture date,
// and both fall back to the bare name.
TEST(DriveTargetPath, LayoutsPlaceFilesByTheirOwnFields) {
    const ExternalItem dated = item("DCIM/100/IMG_1.JPG", kMay31Late);
    EXPECT_EQ(drive_target_path(dated, {Type::flat}), "IMG_1.JPG");
    EXPECT_EQ(drive_target_path(dated, {Type::mirror_source}), "DCIM/100/IMG_1.JPG");
    EXPECT_EQ(drive_target_path(dated, {Type::by_date, OrganizationMode::by_year_month}),
              "2024/05/IMG_1.JPG");
    // The capture date has no zone: 23:30 stays on the 31st in every time zone.
    EXPECT_EQ(drive_target_path(dated, {Type::by_date, OrganizationMode::by_day}),
              "2024-05-31/IMG_1.JPG");
    EXPECT_EQ(drive_target_path(dated, {Type::by_date, OrganizationMode::none}), "IMG_1.JPG");
    EXPECT_EQ(drive_target_path(item("DCIM/x.jpg"), {Type::by_date, OrganizationMode::by_year}),
              "x.jpg");
}

TEST(DriveTargetPath, OnlyPlainComponentsAreSafe) {
    for (const char* ok : {"a.jpg", "a/b.jpg", ".nomedia", "a/..b/c"})
        EXPECT_TRUE(is_safe_relative_path(ok)) << ok;
    // Held as strings rather than C strings because of the last entry: its explicit length of 3
    // keeps the NUL byte, while a C string would end there and test the safe name "a" instead.
    for (const std::string& bad : std::initializer_list<std::string>{
             "", "/a", "a//b", "a/", "..", "a/../b", "./a", "a/.", std::string("a\0b", 3)})
        EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
}

// The one-piece join gives exactly the component-by-component one, whatever the base's end.
TEST(DriveTargetPath, SafePathsJoinAsComponentByComponent) {
    for (const char* base : {"", "/", "/media/card", "/media/card/", "rel/dir"})
        for (const char* relative : {"", "a.jpg", "DCIM/100/a.jpg", ".hidden/x"}) {
            SCOPED_TRACE(std::string(base) + " + " + relative);
            // Compares the native text, since path equality works by component and would let a
            // doubled separator pass as equal.
            EXPECT_EQ(join_safe_relative_path(base, relative).native(),
                      join_relative_path(base, relative).native());
        }
}

TEST(ResolveIds, RequestOrderEachOnceAndTheFirstUnknownIdFails) {
    // The message is compared as English text below, so the language is set first.
    shell::override_ui_language(true);
    ExternalSession session;
    session.items = {item("a"), item("b"), item("c")};
    // The items were assigned directly, so the index has to be rebuilt before ids are looked up.
    session.rebuild_index();
    const auto got = resolve_external_ids(session, {"c", "a", "c"});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].id, "c");
    EXPECT_EQ((*got)[1].id, "a");
    // Two ids are unknown, and the error names only "x", the earlier one in the request. The known
    // "a" before them yields no partial result.
    const auto missing = resolve_external_ids(session, {"a", "x", "y"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "notFound");
    EXPECT_EQ(missing.error().message, "Not found: x");
}

// Gives each test its own empty destination. `plan` passes no source, so the content written by
// `existing` is never compared and only the taken name matters.
class CopyPlanTest : public ::testing::Test {
  protected:
    stdfs::path dest() const { return dir_.path(); }
    void existing(const std::string& rel) { write_file(dest() / rel, "old"); }

    CopyTargets plan(const std::vector<ExternalItem>& items, const Resolutions& answers = {},
                     ExternalCopyLayout layout = {Type::flat}) {
        return plan_copy_targets(items, layout, answers, dest());
    }

  private:
    qvx::testing_support::TempDir dir_;
};

TEST_F(CopyPlanTest, SameNamesInOneBatchGetDupNames) {
    // Both names have the same key, so the second counts as a clash even on a disk that tells case
    // apart. It keeps its own spelling and only gains the number.
    const CopyTargets p = plan({item("A/IMG_1.JPG"), item("B/img_1.jpg")});
    EXPECT_EQ(p.targets.at("A/IMG_1.JPG"), "IMG_1.JPG");
    EXPECT_EQ(p.targets.at("B/img_1.jpg"), "img_1_dup2.jpg");
    EXPECT_TRUE(p.replace_targets.empty());
}

TEST_F(CopyPlanTest, NamesInTheDestinationAreTakenUnlessReplaced) {
    existing("img_1.jpg");
    existing("img_1_dup2.jpg");
    EXPECT_EQ(plan({item("DCIM/img_1.jpg")}).targets.at("DCIM/img_1.jpg"), "img_1_dup3.jpg");
    EXPECT_EQ(plan({item("DCIM/img_1.jpg")}, {{"DCIM/img_1.jpg", Resolution::keep_both}})
                  .targets.at("DCIM/img_1.jpg"),
              "img_1_dup3.jpg");
    // A replacing item appears in both maps: `targets` says where it goes, `replace_targets` that
    // the file there is to give way.
    const CopyTargets replaced =
        plan({item("DCIM/img_1.jpg")}, {{"DCIM/img_1.jpg", Resolution::keep_incoming}});
    EXPECT_EQ(replaced.targets.at("DCIM/img_1.jpg"), "img_1.jpg");
    EXPECT_EQ(replaced.replace_targets.at("DCIM/img_1.jpg"), "img_1.jpg");
}

// What the check asks about is exactly what the plan moves to a "_dupN" name: both let the file
// system match names, so on this case-sensitive one a name differing only in case is free.
TEST_F(CopyPlanTest, TheCheckAndThePlanAgreeOnWhatIsTaken) {
    struct Case {
        const char* label;
        std::vector<std::string> on_disk;
        std::string incoming;
        bool clash;
    };
    const std::vector<Case> cases = {
        {"exact name", {"a.jpg"}, "a.jpg", true},
        {"other case", {"A.JPG"}, "a.jpg", false},
        {"other case, then the exact one", {"A.JPG", "a.jpg"}, "a.jpg", true},
        {"a folder", {"sub/"}, "sub", true},
        {"nothing there", {}, "a.jpg", false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that names left by one case cannot clash in the next.
        qvx::testing_support::TempDir dir;
        for (const std::string& name : c.on_disk) {
            if (name.ends_with('/'))
                stdfs::create_directories(dir.path() / name);
            else
                write_file(dir.path() / name, "old");
        }
        const std::vector<ExternalItem> items = {item("card/" + c.incoming)};
        const auto asked = find_external_duplicates(items, {Type::flat}, dir.path());
        const CopyTargets planned = plan_copy_targets(items, {Type::flat}, {}, dir.path());
        EXPECT_EQ(asked.size(), c.clash ? 1u : 0u) << c.label;
        // The plan has no list of clashes; a target that differs from the incoming name is the
        // sign of one.
        EXPECT_EQ(planned.targets.at(items[0].id) != c.incoming, c.clash) << c.label;
    }
}

TEST_F(CopyPlanTest, ManyFilesOfOneNameGetConsecutiveNumbers) {
    existing("IMG.JPG");
    existing("IMG_dup5.JPG");
    std::vector<ExternalItem> items;
    // Items 0 to 2 take numbers 2 to 4. Number 5 is on disk, so item 3 gets 6, and from there item
    // i gets i + 3: item 1999 ends at 2002.
    for (int i = 0; i < 2000; ++i)
        items.push_back(item(std::to_string(i) + "/IMG.JPG"));
    const CopyTargets p = plan(items);
    EXPECT_EQ(p.targets.at("0/IMG.JPG"), "IMG_dup2.JPG");
    EXPECT_EQ(p.targets.at("3/IMG.JPG"), "IMG_dup6.JPG");
    EXPECT_EQ(p.targets.at("1999/IMG.JPG"), "IMG_dup2002.JPG");
}

TEST_F(CopyPlanTest, TheFirstReplacementPerTargetWinsEvenAfterAnUnansweredFile) {
    existing("x.jpg");
    // The first item has no answer and comes earlier, yet must leave "x.jpg" to the second. The
    // third also asks to replace, but its name has the same key and the target is already given,
    // so it is numbered like an unanswered one. The answer for an id outside the selection changes
    // nothing.
    const CopyTargets p = plan({item("1/x.jpg"), item("2/x.jpg"), item("3/X.JPG")},
                               {{"2/x.jpg", Resolution::keep_incoming},
                                {"3/X.JPG", Resolution::keep_incoming},
                                {"unselected", Resolution::keep_incoming}});
    EXPECT_EQ(p.targets.at("2/x.jpg"), "x.jpg");
    EXPECT_EQ(p.targets.at("1/x.jpg"), "x_dup2.jpg");
    EXPECT_EQ(p.targets.at("3/X.JPG"), "X_dup3.JPG");
    EXPECT_EQ(p.replace_targets.size(), 1u);
}

TEST_F(CopyPlanTest, FoldersAndNamesWithoutExtension) {
    stdfs::create_directories(dest() / "a.jpg");  // a folder takes the name too
    existing("2024/05/README");
    existing(".nomedia");
    // Without an extension the suffix goes at the very end, and the leading dot of ".nomedia" does
    // not start an extension.
    const CopyTargets p = plan({item("x/a.jpg"), item("2024/05/README"), item(".nomedia")}, {},
                               {Type::mirror_source});
    EXPECT_EQ(p.targets.at("2024/05/README"), "2024/05/README_dup2");
    EXPECT_EQ(p.targets.at(".nomedia"), ".nomedia_dup2");
    EXPECT_EQ(p.targets.at("x/a.jpg"), "x/a.jpg");  // mirrored: the folder is elsewhere
    EXPECT_EQ(plan({item("x/a.jpg")}).targets.at("x/a.jpg"), "a_dup2.jpg");
}

// A re-run compares many pairs at once: each item keeps its own answer. Among files of equal
// sizes, those whose bytes differ at the destination are copied beside them, those that are the
// source itself (a hard link, or a link at the name) never count as copied, nor does a source
// that is a link (it is never read through), and the rest do.
TEST(CopyPlanAgain, ManyPairsComparedAtOnceEachKeepTheirOwnAnswer) {
    qvx::testing_support::TempDir dir;
    const stdfs::path card = dir.path() / "card";
    const stdfs::path copied = dir.path() / "copied";
    enum class There { same, other_bytes, hard_link, link_to_source, same_through_link };
    std::vector<ExternalItem> items;
    std::vector<There> there;
    for (int i = 0; i < 120; ++i) {
        // Remainders 0, 2 and 4 are plain copies. For example, i = 10 leaves 3: a hard link at
        // "DCIM/101/IMG_10.JPG", 1010 bytes of 'k'.
        const There kind = i % 7 == 1   ? There::other_bytes
                           : i % 7 == 3 ? There::hard_link
                           : i % 7 == 5 ? There::link_to_source
                           : i % 7 == 6 ? There::same_through_link
                                        : There::same;
        const std::string id =
            "DCIM/" + std::to_string(100 + i % 3) + "/IMG_" + std::to_string(i) + ".JPG";
        const std::string bytes(1000 + i, static_cast<char>('a' + i % 26));
        write_file(card / id, bytes);
        const stdfs::path at = copied / id;
        // The link calls below do not create missing folders.
        stdfs::create_directories(at.parent_path());
        switch (kind) {
            case There::same:
                write_file(at, bytes);
                break;
            case There::other_bytes:
                // Only the last byte differs and the length stays equal, so the size cannot rule
                // this pair out and the bytes must be read.
                write_file(at, bytes.substr(0, bytes.size() - 1) + "!");
                break;
            case There::hard_link:
                stdfs::create_hard_link(card / id, at);
                break;
            case There::link_to_source:
                stdfs::create_symlink(card / id, at);
                break;
            case There::same_through_link: {
                // The copy is there; the source's name is a link to a file of the same bytes.
                write_file(at, bytes);
                write_file(dir.path() / "elsewhere" / id, bytes);
                // The name has to be free before the link can be created there.
                stdfs::remove(card / id);
                stdfs::create_symlink(dir.path() / "elsewhere" / id, card / id);
                break;
            }
        }
        ExternalItem item;
        item.id = id;
        // A candidate must have the item's size, so without this the real copies would not be
        // recognised.
        item.size = bytes.size();
        items.push_back(item);
        there.push_back(kind);
    }
    // No item has an answer, which leaves all of them open to comparison, and the callback never
    // asks to stop. With the mirror layout each target equals the id, so ids can be compared with
    // targets below.
    const CopyTargets p =
        plan_copy_targets(items, {Type::mirror_source}, {}, copied, card, [] { return false; });
    for (std::size_t i = 0; i < items.size(); ++i) {
        // In the other four kinds something still holds the exact name, a link included since it
        // is not followed, so those items must move to another name rather than merely be missing
        // from `already_there`.
        const bool counted = there[i] == There::same;
        EXPECT_EQ(p.already_there.contains(items[i].id), counted) << items[i].id;
        if (counted)
            EXPECT_EQ(p.targets.at(items[i].id), items[i].id);
        else
            EXPECT_NE(p.targets.at(items[i].id), items[i].id) << items[i].id;
    }
}

}  // namespace
}  // namespace qvx::external
