/*
 * Feeds small hand-made listings to the summary and compares kinds, counts, tree and JSON with
 * values that can be worked out by hand. The entry builder supplies matching kind and category,
 * and each test varies the allowed kinds, the chosen kinds or the folder. The last test fixes the
 * exact JSON text, key order included.
 */
#include "app/device/catalog_view.hpp"

#include <gtest/gtest.h>

namespace qvx::catalog {
namespace {

// Kind and category must agree: the summary counts by kind but picks its defaults by category.
// Entries start as not downloaded before, so the new count equals the number in the chosen kinds.
ListingEntry entry(FileKind kind, std::string folder, std::string extension = "jpg",
                   std::uint64_t size = 10) {
    RenameCategory category = RenameCategory::other;
    if (kind == FileKind::photo || kind == FileKind::video)
        category = RenameCategory::media;
    else if (kind == FileKind::audio)
        category = RenameCategory::audio;
    else if (kind == FileKind::document)
        category = RenameCategory::document;
    return ListingEntry{size, std::move(extension), std::move(folder), false, category, kind};
}

// With this set, files of kind other are reported as unlisted; the tests switch to the full set to
// list them.
constexpr KindSet kListable = kind_bits::all & ~kind_bits::other;

TEST(SummarizeListing, DefaultKindsFollowWhatTheListingHolds) {
    struct Case {
        std::vector<FileKind> kinds;
        std::vector<FileKind> want;
    };
    // Each row gives the kinds present and the defaults expected. The second row is given in
    // reverse to show that the result follows the fixed kind order, and the third shows a single
    // video outranking audio.
    const Case cases[] = {
        {{FileKind::audio}, {FileKind::audio}},
        {{FileKind::document, FileKind::audio}, {FileKind::audio, FileKind::document}},
        {{FileKind::audio, FileKind::video}, {FileKind::photo, FileKind::video}},
        {{}, {FileKind::photo, FileKind::video}},
        {{FileKind::other}, {FileKind::photo, FileKind::video}},
    };
    for (const Case& c : cases) {
        std::vector<ListingEntry> entries;
        for (FileKind k : c.kinds)
            entries.push_back(entry(k, ""));
        EXPECT_EQ(
            summarize_listing(entries, std::nullopt, std::nullopt, kind_bits::all).default_kinds,
            c.want);
    }
}

TEST(SummarizeListing, UnlistedFilesAndTheirCommonestExtensions) {
    const std::vector<ListingEntry> entries{
        entry(FileKind::other, "", "dat"), entry(FileKind::other, "", "dat"),
        entry(FileKind::other, "", "log"), entry(FileKind::other, "", ""),
        entry(FileKind::other, "", "b"),   entry(FileKind::other, "", "a"),
        entry(FileKind::other, "", "c"),
    };
    const ListingSummary off = summarize_listing(entries, std::nullopt, std::nullopt, kListable);
    EXPECT_EQ(off.listed_total, 0u);
    EXPECT_EQ(off.unlisted_count, 7u);
    // "dat" leads with two files. The other four extensions have one each and follow in byte
    // order, where the empty one sorts first.
    EXPECT_EQ(off.extensions, (std::vector<std::string>{"dat", "", "a", "b", "c"}));
    EXPECT_TRUE(off.tree.empty());

    // Listing the other kind moves the seven files into the counts, yet the defaults fall back to
    // media and so none is chosen.
    const ListingSummary on =
        summarize_listing(entries, std::nullopt, std::nullopt, kind_bits::all);
    EXPECT_EQ(on.counts[static_cast<std::size_t>(FileKind::other)], 7u);
    EXPECT_EQ(on.in_kinds, 0u);  // "other" is never preselected
    EXPECT_EQ(summarize_listing(entries, std::vector{FileKind::other}, std::nullopt, kind_bits::all)
                  .in_kinds,
              7u);
}

TEST(SummarizeListing, TreeAndFolderFilter) {
    const std::vector<ListingEntry> entries{
        entry(FileKind::photo, "DCIM/100APPLE", "jpg", 5),
        entry(FileKind::photo, "DCIM/99APPLE", "jpg", 7),
        entry(FileKind::video, "DCIM2", "mov", 1),
        entry(FileKind::photo, "", "jpg", 1),
        entry(FileKind::audio, "DCIM", "mp3", 1),
    };
    const ListingSummary s = summarize_listing(entries, std::nullopt, "DCIM", kListable);
    // The media present make photo and video the defaults, so the audio file is listed but not
    // chosen: five entries give 4.
    EXPECT_EQ(s.in_kinds, 4u);
    EXPECT_EQ(s.visible_count, 2u);  // DCIM2 and the top are outside DCIM
    // The folder does not narrow the new count, which stays at 4 while 2 files are visible.
    EXPECT_EQ(s.new_count, 4u);
    // "DCIM" and "DCIM2" are separate roots; the photo at the top adds no node.
    ASSERT_EQ(s.tree.size(), 2u);
    EXPECT_EQ(s.tree[0].name, "DCIM");
    EXPECT_EQ(s.tree[0].file_count, 2u);
    // 5 + 7 bytes from the two subfolders; the audio file directly in DCIM is not chosen and adds
    // nothing.
    EXPECT_EQ(s.tree[0].bytes, 12u);
    ASSERT_TRUE(s.tree[0].children);
    EXPECT_EQ((*s.tree[0].children)[0].path, "DCIM/99APPLE");  // natural order
    EXPECT_FALSE((*s.tree[0].children)[0].children);

    const ListingSummary none =
        summarize_listing(entries, std::vector<FileKind>{}, std::nullopt, kListable);
    EXPECT_EQ(none.in_kinds, 0u);
    EXPECT_EQ(none.visible_count, 0u);
    EXPECT_TRUE(none.tree.empty());
    // Counts per kind are taken before the choice of kinds, so choosing nothing leaves them
    // unchanged.
    EXPECT_EQ(none.counts, s.counts);
}

TEST(CatalogView, JsonKeysInOrder) {
    CatalogView view;
    view.status = shell::CatalogStatus::reading;
    view.reading = true;
    view.summary =
        summarize_listing({entry(FileKind::photo, "A")}, std::nullopt, std::nullopt, kListable);
    // Comparing the text rather than the object also pins the order of the keys.
    EXPECT_EQ(serialize_catalog_view(view).dump(),
              R"({"generation":0,"reading":true,"stalled":false,"status":"reading","total":0,)"
              R"("listedTotal":1,"countsByKind":{"photo":1,"video":0,"audio":0,"document":0,)"
              R"("other":0},"unlisted":{"count":0,"extensions":[]},"defaultKinds":["photo",)"
              R"("video"],"inKinds":1,"visibleCount":1,"tree":[{"path":"A","name":"A",)"
              R"("fileCount":1,"bytes":10,"children":null}],"history":{"known":false,)"
              R"("fileCount":0,"lastDownload":null},"newCount":1,"knownCount":0,)"
              R"("autoSelectNew":false,"onlyCameraRoll":false})");
}

}  // namespace
}  // namespace qvx::catalog
