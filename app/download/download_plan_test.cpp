#include "app/download/download_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::download {
namespace {

struct PlanCase {
    const char* label;
    std::vector<PlanItem> items;
    std::set<std::string> keep_incoming;
    std::vector<std::string> existing;
    std::vector<std::string> names;
    std::set<std::string> replace_ids;
};

TEST(PlanTargetNames, Table) {
    const std::vector<PlanCase> cases = {
        {"same name twice in the batch",
         {{"a", "IMG_0001.JPG"}, {"b", "IMG_0001.JPG"}},
         {},
         {},
         {"IMG_0001.JPG", "IMG_0001_dup2.JPG"},
         {}},
        {"existing name in another case, and its first dup taken too",
         {{"a", "IMG_0001.JPG"}},
         {},
         {"img_0001.jpg", "IMG_0001_dup2.JPG"},
         {"IMG_0001_dup3.JPG"},
         {}},
        {"keepIncoming takes the existing name, whatever its case",
         {{"a", "IMG_0001.JPG"}},
         {"a"},
         {"img_0001.jpg"},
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
        {"composed and decomposed accents are one name",
         {{"a", "Caf\u00e9.jpg"}},
         {},
         {"Cafe\u0301.jpg"},
         {"Caf\u00e9_dup2.jpg"},
         {}},
    };
    for (const PlanCase& c : cases) {
        const TargetPlan plan = plan_target_names(c.items, c.keep_incoming, c.existing);
        EXPECT_EQ(plan.names, c.names) << c.label;
        EXPECT_EQ(plan.replace_ids, c.replace_ids) << c.label;
    }
}

TEST(PlanTargetNames, ManyFilesOfOneNameGetConsecutiveNumbers) {
    std::vector<PlanItem> items;
    for (int i = 0; i < 2000; ++i)
        items.push_back({std::to_string(i), "IMG.JPG"});
    const TargetPlan plan = plan_target_names(items, {}, {"IMG_dup5.JPG"});
    EXPECT_EQ(plan.names[0], "IMG.JPG");
    EXPECT_EQ(plan.names[1], "IMG_dup2.JPG");
    EXPECT_EQ(plan.names[4], "IMG_dup6.JPG");
    EXPECT_EQ(plan.names[1999], "IMG_dup2001.JPG");
}

TEST(MissingCatalogIds, EachOnceInFirstOrder) {
    const auto known = [](const std::string& id) { return id == "k"; };
    EXPECT_EQ(missing_catalog_ids({"x", "k", "y", "x", "k"}, known),
              (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(missing_catalog_ids({}, known).empty());
}

TEST(ExistingEntryNames, FilesAndFoldersWithUsableNames) {
    testing_support::TempDir dir;
    std::ofstream(dir.path() / "a.jpg") << "x";
    std::filesystem::create_directory(dir.path() / "sub");
    std::ofstream(dir.path() / std::string("bad\xff.jpg")) << "x";
    auto names = existing_entry_names(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "sub"}));
    EXPECT_TRUE(existing_entry_names(dir.path() / "missing").empty());
}

}  // namespace
}  // namespace qvx::download
