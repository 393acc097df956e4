/*
 * Checks the name plan, the filter for missing ids and the lookup on disk. The planning tests
 * stand in for the destination with an in-memory set, so their results do not depend on the file
 * system they run on. The last test builds a real folder and passes the same names through
 * `find_download_clashes` and `plan_target_names`, because a name the user was not asked about
 * must not be changed silently, nor the reverse.
 */
#include "app/download/download_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/download/download_check.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::download {
namespace {

// A case-sensitive destination holding exactly `names`.
TakenName exact(std::vector<std::string> names) {
    // The lambda owns its set, so it outlives the `names` argument. Lookup is byte for byte:
    // "IMG.JPG" and "img.jpg" are two names here, though one name within a batch.
    return [set = std::set<std::string>(names.begin(), names.end())](const std::string& name) {
        return set.contains(name);
    };
}

// `names` is the expected result in item order, not in planning order, and `existing` is what
// `exact` reports as taken.
struct PlanCase {
    const char* label;
    std::vector<PlanItem> items;
    std::set<std::string> keep_incoming;
    std::vector<std::string> existing;
    std::vector<std::string> names;
    std::set<std::string> replace_ids;
};

TEST(PlanTargetNames, Table) {
    // In the second row, "a" finds its own name and "_dup2" taken on disk and gets
    // "IMG_0001_dup3.JPG". "b" then keeps "img_0001.jpg": the disk has no such exact name, and the
    // batch has given out only the "_dup3" form, which has another key.
    const std::vector<PlanCase> cases = {
        {"same name twice in the batch",
         {{"a", "IMG_0001.JPG"}, {"b", "IMG_0001.JPG"}},
         {},
         {},
         {"IMG_0001.JPG", "IMG_0001_dup2.JPG"},
         {}},
        {"existing name and its first dup taken; another case is another name on disk",
         {{"a", "IMG_0001.JPG"}, {"b", "img_0001.jpg"}},
         {},
         {"IMG_0001.JPG", "IMG_0001_dup2.JPG", "img_0001_dup3.jpg"},
         {"IMG_0001_dup3.JPG", "img_0001.jpg"},
         {}},
        {"keepIncoming takes the existing name",
         {{"a", "IMG_0001.JPG"}},
         {"a"},
         {"IMG_0001.JPG"},
         {"IMG_0001.JPG"},
         {"a"}},
        {"keepIncoming of a free name still replaces through the prefix",
         {{"a", "new.jpg"}},
         {"a"},
         {},
         {"new.jpg"},
         {"a"}},
        {"two keepIncoming with one name: the second gets a dup and does not replace",
         {{"a", "x.jpg"}, {"b", "x.jpg"}},
         {"a", "b"},
         {"x.jpg"},
         {"x.jpg", "x_dup2.jpg"},
         {"a"}},
        {"an unanswered file before a keepIncoming one of its name yields to it",
         {{"a", "x.jpg"}, {"b", "x.jpg"}},
         {"b"},
         {},
         {"x_dup2.jpg", "x.jpg"},
         {"b"}},
        {"no extension, a double extension",
         {{"a", "README"}, {"b", "README"}, {"c", "archive.tar.gz"}, {"d", "archive.tar.gz"}},
         {},
         {},
         {"README", "README_dup2", "archive.tar.gz", "archive.tar_dup2.gz"},
         {}},
        {"names the device should not give are made safe, then compared",
         {{"a", "a:b.jpg"}, {"b", "a_b.jpg"}, {"c", ".."}},
         {},
         {},
         {"a_b.jpg", "a_b_dup2.jpg", "_"},
         {}},
        {"composed and decomposed accents are one name in the batch, two on disk",
         {{"a", "Caf\u00e9.jpg"}, {"b", "Cafe\u0301.jpg"}},
         {},
         {"Cafe\u0301.jpg"},
         {"Caf\u00e9.jpg", "Cafe\u0301_dup2.jpg"},
         {}},
    };
    for (const PlanCase& c : cases) {
        const TargetPlan plan = plan_target_names(c.items, c.keep_incoming, exact(c.existing));
        // Non-fatal checks, so one failing row does not hide the others; the label tells which row
        // it was.
        EXPECT_EQ(plan.names, c.names) << c.label;
        EXPECT_EQ(plan.replace_ids, c.replace_ids) << c.label;
    }
}

TEST(PlanTargetNames, ManyFilesOfOneNameGetConsecutiveNumbers) {
    std::vector<PlanItem> items;
    for (int i = 0; i < 2000; ++i)
        items.push_back({std::to_string(i), "IMG.JPG"});
    // The taken "_dup5" leaves a gap: items 1 to 3 get 2 to 4, item 4 skips to 6, and from there
    // item i gets number i + 2, so item 1999 gets 2001.
    const TargetPlan plan = plan_target_names(items, {}, exact({"IMG_dup5.JPG"}));
    EXPECT_EQ(plan.names[0], "IMG.JPG");
    EXPECT_EQ(plan.names[1], "IMG_dup2.JPG");
    EXPECT_EQ(plan.names[4], "IMG_dup6.JPG");
    EXPECT_EQ(plan.names[1999], "IMG_dup2001.JPG");
}

TEST(MissingCatalogIds, EachOnceInFirstOrder) {
    const auto known = [](const std::string& id) { return id == "k"; };
    // "k" is dropped as known, and the second "x" because it was already listed.
    EXPECT_EQ(missing_catalog_ids({"x", "k", "y", "x", "k"}, known),
              (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(missing_catalog_ids({}, known).empty());
}

// What the check asks about is exactly what the plan moves to a "_dupN" name: both ask the
// file system about the exact name.
TEST(NamesOnDisk, TheCheckAndThePlanAgreeOnWhatIsTaken) {
    testing_support::TempDir dir;
    // Differs from the requested "a.jpg" only in case, so the expected set below holds on a
    // case-sensitive file system only.
    std::ofstream(dir.path() / "A.JPG") << "x";
    std::ofstream(dir.path() / "b.jpg") << "x";
    std::filesystem::create_directory(dir.path() / "sub");
    // The link's target does not exist. A lookup that followed links would call the name free; id
    // 4 must still be asked about.
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.jpg");
    std::ofstream(dir.path() / std::string("bad\xff.jpg")) << "x";
    const std::string dest = dir.path().string();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"1", "a.jpg"}, {"2", "b.jpg"}, {"3", "sub"}, {"4", "dangling.jpg"}, {"5", "new.jpg"}};
    std::set<std::string> asked;
    for (const DownloadClash& clash : find_download_clashes(dest, files))
        asked.insert(clash.id);
    EXPECT_EQ(asked, (std::set<std::string>{"2", "3", "4"}));
    std::vector<PlanItem> items;
    for (const auto& [id, name] : files)
        items.push_back({id, name});
    const TargetPlan plan = plan_target_names(items, {}, names_on_disk(dest));
    // These names are already safe and differ from each other within the batch, so the disk is the
    // only reason for a planned name to change.
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(plan.names[i] != items[i].name, asked.contains(items[i].id)) << items[i].name;

    // A name that is not valid UTF-8 must still be looked up by its raw bytes.
    EXPECT_TRUE(names_on_disk(dest)("bad\xff.jpg"));
    // With no destination folder yet, every name in it is free.
    EXPECT_FALSE(names_on_disk((dir.path() / "missing").string())("b.jpg"));
}

}  // namespace
}  // namespace qvx::download
