#include "app/device/catalog_state.hpp"

#include <gtest/gtest.h>

namespace qvx::shell {
namespace {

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
    EXPECT_EQ(history_file_key("a|b", 123), "a|b|123");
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
