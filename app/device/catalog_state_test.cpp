/*
 * Checks the catalogue's rules apart from the device flow: when a catalogue is usable, how a
 * history key is spelt, and what one file looks like as a JSON row. The removal test fills a
 * catalogue through the append call and by hand, then confirms that entries, id index and
 * selection flags still agree. A shared builder derives category and kind from the file name, so
 * the name given decides whether a row comes out as listable or deletable.
 */
#include "app/device/catalog_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

namespace qvx::shell {
namespace {

// The id is fixed, so a test that puts several entries in one catalogue must overwrite it; the
// index is keyed by id.
CatalogEntry entry(std::string name, std::optional<std::uint64_t> size) {
    CatalogEntry e;
    e.item.id = "o1";
    e.item.name = std::move(name);
    e.item.folder = "DCIM";
    e.item.size = size;
    e.category = category_of_name(e.item.name);
    e.kind = file_kind(e.item.name, e.category);
    return e;
}

TEST(CatalogState, UsableUnlessEmptyAndCompleteOrInterrupted) {
    EXPECT_TRUE(catalog_usable(CatalogStatus::reading, 0));
    EXPECT_TRUE(catalog_usable(CatalogStatus::cancelled, 0));
    EXPECT_TRUE(catalog_usable(CatalogStatus::complete, 1));
    EXPECT_FALSE(catalog_usable(CatalogStatus::complete, 0));
    EXPECT_FALSE(catalog_usable(CatalogStatus::interrupted, 5));
    const CatalogState fresh;
    EXPECT_EQ(fresh.generation, 0u);
    EXPECT_EQ(fresh.status, CatalogStatus::reading);
}

TEST(CatalogState, HistoryFileKeyUsesZeroForAnUnknownSize) {
    EXPECT_EQ(history_file_key("IMG_1.JPG", std::nullopt), "IMG_1.JPG|0");
    // A separator inside the name is not escaped; the size is what follows the last one.
    EXPECT_EQ(history_file_key("a|b", 123), "a|b|123");
}

TEST(CatalogState, RemovingEntriesKeepsIndexAndSelectionWithThem) {
    CatalogState c;
    for (int i = 0; i < 5; ++i) {
        CatalogEntry e = entry(fmt::format("IMG_{}.JPG", i), 1);
        e.item.id = fmt::format("o{}", i);
        // Odd positions are selected, so o1 and o3 start with the flag set.
        append_catalog_entry(c, std::move(e), i % 2 == 1);
    }
    // A catalogue filled without flags reads as not selected and is evened out by the removal.
    c.items.push_back(entry("late.jpg", 1));
    c.items.back().item.id = "o5";
    EXPECT_FALSE(is_selected(c, 5));

    // The unknown o9 is ignored and not counted. Six entries less two leaves four, and the five
    // flags must become four as well.
    EXPECT_EQ(remove_catalog_entries(c, {"o0", "o3", "o9"}), 2u);
    std::vector<std::string> selected;
    for (const auto& [id, position] : c.index) {
        EXPECT_EQ(c.items[position].item.id, id);
        if (is_selected(c, position))
            selected.push_back(std::string(id));
    }
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(c.items.size(), 4u);
    EXPECT_EQ(c.selected.size(), 4u);
    EXPECT_EQ(selected, (std::vector<std::string>{"o1"}));
    // Order survives the removal: o2 moves from position 2 to 1 once o0 is gone.
    EXPECT_EQ(c.items[1].item.id, "o2");
}

TEST(CatalogItem, RowWithTimesKindAndFlags) {
    CatalogEntry photo = entry("IMG_1.JPG", 2048);
    photo.known = true;
    photo.item.modified = DateTime::from_unix(1714566896, 999'000'000);  // 2024-05-01T12:34:56.999Z
    EXPECT_EQ(to_catalog_item(photo, listable_set(false)).dump(),
              R"({"id":"o1","name":"IMG_1.JPG","folder":"DCIM","size":2048,)"
              R"("modified":"2024-05-01T12:34:56Z","created":null,"kind":"photo",)"
              R"("category":"media","known":true,"deletable":true,"listable":true})");

    CatalogEntry other = entry("x.dat", std::nullopt);
    // One nanosecond before the epoch belongs to second -1, so the seconds round down rather than
    // towards zero.
    other.item.created = DateTime::from_unix_ns(-1);  // just before 1970
    const auto hidden = to_catalog_item(other, listable_set(false));
    EXPECT_EQ(hidden["created"], "1969-12-31T23:59:59Z");
    EXPECT_EQ(hidden["size"], nullptr);
    EXPECT_EQ(hidden["kind"], "other");
    EXPECT_EQ(hidden["deletable"], false);
    EXPECT_EQ(hidden["listable"], false);
    EXPECT_EQ(to_catalog_item(other, listable_set(true))["listable"], true);
}

}  // namespace
}  // namespace qvx::shell
