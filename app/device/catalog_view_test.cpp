#include "app/device/catalog_view.hpp"

#include <gtest/gtest.h>

namespace qvx::shell {
namespace {

using K = FileKind;

ListingEntry entry(std::string name, std::string folder = "", bool known = false,
                   std::optional<std::uint64_t> size = 10) {
    ListingEntry e;
    e.category = category_of_name(name);
    e.kind = file_kind(name, e.category);
    e.extension = extension_after_last_dot(name);
    e.folder = std::move(folder);
    e.known = known;
    e.size = size;
    return e;
}

const KindSet kListable = listable_set(false);

TEST(SummarizeListing, DefaultKindsFollowWhatIsThere) {
    struct Case {
        std::vector<std::string> names;
        std::vector<K> defaults;
    };
    const std::vector<Case> cases = {
        {{"a.mp3"}, {K::audio}},
        {{"a.mp3", "b.pdf"}, {K::audio, K::document}},
        {{"a.mp3", "b.pdf", "c.mov"}, {K::photo, K::video}},
        {{"x.dat"}, {K::photo, K::video}},
        {{}, {K::photo, K::video}},
    };
    for (const auto& c : cases) {
        std::vector<ListingEntry> entries;
        for (const auto& n : c.names)
            entries.push_back(entry(n));
        EXPECT_EQ(summarize_listing(entries, std::nullopt, std::nullopt, kListable).default_kinds,
                  c.defaults)
            << c.names.size();
    }
}

TEST(SummarizeListing, UnlistedFilesAndTheirExtensions) {
    const std::vector<ListingEntry> entries = {entry("a.dat"), entry("b.dat"), entry("c.log"),
                                               entry("README")};
    const auto hidden = summarize_listing(entries, std::nullopt, std::nullopt, kListable);
    EXPECT_EQ(hidden.listed_total, 0u);
    EXPECT_EQ(hidden.unlisted_count, 4u);
    EXPECT_EQ(hidden.extensions, (std::vector<std::string>{"dat", "(sem extensão)", "log"}));
    EXPECT_EQ(hidden.in_kinds, 0u);
    EXPECT_TRUE(hidden.tree.empty());

    const auto shown = summarize_listing(entries, std::nullopt, std::nullopt, listable_set(true));
    EXPECT_EQ(shown.listed_total, 4u);
    EXPECT_EQ(shown.counts[static_cast<std::size_t>(K::other)], 4u);
    EXPECT_EQ(shown.default_kinds, (std::vector<K>{K::photo, K::video}));
    EXPECT_EQ(shown.in_kinds, 0u);
    EXPECT_EQ(summarize_listing(entries, std::vector<K>{K::other}, std::nullopt, listable_set(true))
                  .in_kinds,
              4u);
}

TEST(SummarizeListing, OnlyTheFiveCommonestExtensionsTiesByBytes) {
    std::vector<ListingEntry> entries;
    for (const char* n : {"1.g", "2.g", "3.f", "4.e", "5.d", "6.c", "7.b", "8.a"})
        entries.push_back(entry(n));
    EXPECT_EQ(summarize_listing(entries, std::nullopt, std::nullopt, kListable).extensions,
              (std::vector<std::string>{"g", "a", "b", "c", "d"}));
}

TEST(SummarizeListing, TreeFolderFilterAndKnownCounts) {
    const std::vector<ListingEntry> entries = {
        entry("a.jpg", "DCIM/100APPLE", true, 5),
        entry("b.jpg", "DCIM/101APPLE", false, std::nullopt),
        entry("c.jpg", "DCIM2", false, 7),
        entry("d.jpg", "", true, 1),
        entry("e.mp3", "DCIM/100APPLE"),
    };
    const auto all = summarize_listing(entries, std::nullopt, std::nullopt, kListable);
    EXPECT_EQ(all.in_kinds, 4u);
    EXPECT_EQ(all.visible_count, 4u);
    EXPECT_EQ(all.known_count, 2u);
    EXPECT_EQ(all.new_count, 2u);
    ASSERT_EQ(all.tree.size(), 2u);
    EXPECT_EQ(all.tree[0].path, "DCIM");
    EXPECT_EQ(all.tree[0].file_count, 2u);
    EXPECT_EQ(all.tree[0].bytes, 5u);
    ASSERT_TRUE(all.tree[0].children);
    EXPECT_EQ(all.tree[0].children->at(1).path, "DCIM/101APPLE");
    EXPECT_EQ(all.tree[0].children->at(1).file_count, 1u);
    EXPECT_FALSE(all.tree[0].children->at(1).children);
    EXPECT_EQ(all.tree[1].path, "DCIM2");

    const auto in_dcim = summarize_listing(entries, std::nullopt, std::string("DCIM"), kListable);
    EXPECT_EQ(in_dcim.visible_count, 2u);
    EXPECT_EQ(in_dcim.known_count, 2u);  // the folder does not limit the known count

    const auto none = summarize_listing(entries, std::vector<K>{}, std::nullopt, kListable);
    EXPECT_EQ(none.in_kinds, 0u);
    EXPECT_EQ(none.visible_count, 0u);
    EXPECT_EQ(none.new_count + none.known_count, 0u);
    EXPECT_TRUE(none.tree.empty());
    EXPECT_EQ(none.counts, all.counts);
    EXPECT_EQ(none.default_kinds, all.default_kinds);

    const auto twice =
        summarize_listing(entries, std::vector<K>{K::photo, K::photo}, std::nullopt, kListable);
    EXPECT_EQ(twice.in_kinds, 4u);
}

TEST(SummarizeListing, FolderBytesStopAtTheLargestSignedSize) {
    const std::uint64_t huge = ~std::uint64_t{0};
    const std::vector<ListingEntry> entries = {entry("a.jpg", "A", false, huge),
                                               entry("b.jpg", "A", false, huge)};
    const auto s = summarize_listing(entries, std::nullopt, std::nullopt, kListable);
    EXPECT_EQ(s.tree.at(0).bytes, 9'223'372'036'854'775'807u);
}

TEST(ExtensionAfterLastDot, LeadingOrTrailingDotGivesNone) {
    EXPECT_EQ(extension_after_last_dot("IMG.JPG"), "jpg");
    EXPECT_EQ(extension_after_last_dot(".profile"), "");
    EXPECT_EQ(extension_after_last_dot("trailing."), "");
    EXPECT_EQ(extension_after_last_dot("a.b.ÉTÉ"), "été");
}

TEST(SerializeCatalogView, KeysInOrder) {
    CatalogView view;
    view.generation = 3;
    view.summary.default_kinds = {K::photo, K::video};
    const std::string json = serialize_catalog_view(view).dump();
    EXPECT_EQ(json,
              R"({"generation":3,"reading":false,"stalled":false,"status":"reading","total":0,)"
              R"("listedTotal":0,"countsByKind":{"photo":0,"video":0,"audio":0,"document":0,)"
              R"("other":0},"unlisted":{"count":0,"extensions":[]},"defaultKinds":["photo",)"
              R"("video"],"inKinds":0,"visibleCount":0,"tree":[],"history":{"known":false,)"
              R"("fileCount":0,"lastDownload":null},"newCount":0,"knownCount":0,)"
              R"("autoSelectNew":false,"onlyCameraRoll":false})");
}

}  // namespace
}  // namespace qvx::shell
