/*
 * Checks the view on a catalogue of three hand-made entries and the extension helper on names with
 * awkward dots. The catalogue is looked at twice: first without a device history and unfiltered,
 * then with a history and a folder, so the pairs of expectations show what the history alone
 * switches on. The serialized form is checked last, from the second view.
 */
#include "app/device/device_view.hpp"

#include <gtest/gtest.h>

#include "app/device/testing/flow_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::FlowFixture;

TEST(ExtensionAfterLastDot, LeadingOrTrailingDotGivesNone) {
    EXPECT_EQ(extension_after_last_dot("IMG.JPG"), "jpg");
    EXPECT_EQ(extension_after_last_dot(".profile"), "");
    EXPECT_EQ(extension_after_last_dot("trailing."), "");
    EXPECT_EQ(extension_after_last_dot("noext"), "");
    // Only the last dot counts, and lower-casing must reach letters beyond ASCII.
    EXPECT_EQ(extension_after_last_dot("a.b.ÉTÉ"), "été");
}

CatalogEntry entry(std::string name, std::string folder, bool known) {
    CatalogEntry e;
    // The id takes a copy before the name is moved away; from then on only `e.item.name` may be
    // read.
    e.item.id = name;
    e.item.name = std::move(name);
    e.item.folder = std::move(folder);
    e.item.size = 3;
    e.known = known;
    e.category = category_of_name(e.item.name);
    e.kind = file_kind(e.item.name, e.category);
    return e;
}

TEST(DeviceCatalogView, HistoryCopyAndSettings) {
    Settings settings;
    settings.auto_select_new_on_known_device = true;
    FlowFixture f(nullptr, "none", settings);
    CatalogState catalog;
    catalog.generation = 4;
    catalog.status = CatalogStatus::cancelled;
    catalog.only_camera_roll = true;
    catalog.items = {entry("a.jpg", "DCIM/100APPLE", true), entry("b.jpg", "DCIM", false),
                     entry("c.dat", "", false)};

    const auto fresh = catalog_view(f.state(), catalog, std::nullopt, std::nullopt);
    EXPECT_EQ(fresh.generation, 4u);
    EXPECT_FALSE(fresh.reading);
    EXPECT_EQ(fresh.total, 3u);
    // `c.dat` counts in the total but is not listable here, so it is missing from the new count as
    // well.
    EXPECT_EQ(fresh.summary.listed_total, 2u);
    EXPECT_FALSE(fresh.history.known);
    // The setting is on, yet nothing is selected for a device without a history.
    EXPECT_FALSE(fresh.auto_select_new);
    EXPECT_EQ(fresh.summary.new_count, 1u);  // the marks were set when the files arrived
    EXPECT_TRUE(fresh.only_camera_roll);

    catalog.history = DeviceHistory{};
    catalog.history->files = {"a.jpg|3"};
    catalog.history->last_download = DateTime::from_unix(1714566896, 5);
    const auto known = catalog_view(f.state(), catalog, std::nullopt, std::string("DCIM/100APPLE"));
    EXPECT_TRUE(known.history.known);
    EXPECT_EQ(known.history.file_count, 1u);
    EXPECT_TRUE(known.auto_select_new);
    EXPECT_EQ(known.summary.visible_count, 1u);
    const auto json = catalog::serialize_catalog_view(known);
    EXPECT_EQ(json["history"]["lastDownload"], "2024-05-01T12:34:56Z");
    EXPECT_EQ(json["status"], "cancelled");
}

}  // namespace
}  // namespace qvx::shell
