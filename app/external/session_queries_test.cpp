/*
 * Calls the two drive queries by name through the fixture and compares the JSON they answer. The
 * tests take the session through its states: none yet, a finished listing, and a listing still
 * running. Where `dump()` text is compared, the order of the keys is checked as well as their
 * values.
 */
#include "app/external/session_queries.hpp"

#include <gtest/gtest.h>

#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"

namespace qvx::external {
namespace {

using testing_support::DriveFixture;
using testing_support::Json;

TEST(DriveQueries, NoScanBeforeTheFirstListing) {
    // The message expected below is the Portuguese one, so the language is fixed first.
    shell::override_ui_language(false);
    DriveFixture f;
    const Json no_scan{{"code", "noScan"}, {"message", "Nenhuma pasta foi analisada ainda."}};
    EXPECT_EQ(f.invoke("qvx_external_items").value, no_scan);
    EXPECT_EQ(f.invoke("qvx_external_view").value, no_scan);
    // There is still no session here, yet the bad kind is what gets reported: arguments are read
    // first, and their error is plain text rather than an object with a code.
    EXPECT_EQ(f.invoke("qvx_external_view", {{"kinds", Json::array({"photo", "sound"})}}).value,
              Json("invalid args `kinds` for command `qvx_external_view`: unknown variant "
                   "`sound`, expected one of `photo`, `video`, `audio`, `document`, `other`"));
}

TEST(DriveQueries, ItemsFollowTheSettingForOtherFiles) {
    DriveFixture f;
    f.file("top.jpg", "1234");
    f.file("Docs/notes.DAT", "x");
    f.scan(f.drive());
    // Takes its item by value, so `listing` keeps the "modified" field that is checked further
    // down.
    const auto stamp = [](Json item) {
        item.erase("modified");  // the time of the test run
        return item.dump();
    };
    Json listing = f.invoke("qvx_external_items").value;
    EXPECT_EQ(listing["source"], f.drive().string());
    ASSERT_EQ(listing["items"].size(), 2u);
    EXPECT_EQ(stamp(listing["items"][0]),
              R"({"id":"Docs/notes.DAT","name":"notes.DAT","folder":"Docs","size":1,)"
              R"("captured":null,"kind":"other","category":"other","listable":false})");
    EXPECT_EQ(stamp(listing["items"][1]),
              R"({"id":"top.jpg","name":"top.jpg","folder":"","size":4,"captured":null,)"
              R"("kind":"photo","category":"media","listable":true})");
    EXPECT_TRUE(listing["items"][1]["modified"].get<std::string>().ends_with("Z"));

    // No new scan follows: "listable" is worked out at each query from the current setting, so the
    // same session now answers differently.
    f.state().settings.with([](shell::Settings& s) { s.show_other_device_files = true; });
    listing = f.invoke("qvx_external_items").value;
    EXPECT_EQ(listing["items"][0]["listable"], true);
}

TEST(DriveQueries, TheViewOfADriveKnowsNoFiles) {
    DriveFixture f;
    f.file("DCIM/a.jpg", "1");
    f.file("DCIM/b.mov", "22");
    f.file("x.DAT", "3");
    f.file("y.dat", "4");
    f.file("z.a b", "5");  // a blank after the dot: no extension
    // A history entry with the name and size of DCIM/a.jpg, which the view must ignore: the known
    // count below stays 0.
    f.state().history.with([](HistoryStore& h) { h.devices["any"].files.insert("a.jpg|1"); });
    f.scan(f.drive());

    const Json view = f.invoke("qvx_external_view").value;
    EXPECT_EQ(view["generation"], 0);
    EXPECT_EQ(view["reading"], false);
    EXPECT_EQ(view["status"], "complete");
    EXPECT_EQ(view["total"], 5);
    // Of the five files only a.jpg and b.mov are listed. The other three are x.DAT and y.dat,
    // which share the extension "dat", and "z.a b", which has the empty one.
    EXPECT_EQ(view["listedTotal"], 2);
    EXPECT_EQ(view["unlisted"].dump(), R"x({"count":3,"extensions":["dat",""]})x");
    EXPECT_EQ(view["history"].dump(), R"({"known":false,"fileCount":0,"lastDownload":null})");
    EXPECT_EQ(view["knownCount"], 0);
    EXPECT_EQ(view["newCount"], view["inKinds"]);
    EXPECT_EQ(view["autoSelectNew"], false);
    EXPECT_EQ(view["tree"][0]["path"], "DCIM");

    // Both filters apply together: b.mov is in the folder but is no photo, which leaves a.jpg
    // alone.
    const Json photos_in_dcim =
        f.invoke("qvx_external_view", {{"kinds", Json::array({"photo"})}, {"folder", "DCIM"}})
            .value;
    EXPECT_EQ(photos_in_dcim["inKinds"], 1);
    EXPECT_EQ(photos_in_dcim["visibleCount"], 1);
    EXPECT_EQ(f.invoke("qvx_external_view", {{"folder", ""}}).value, view);
    EXPECT_EQ(f.invoke("qvx_external_view", {{"folder", nullptr}, {"kinds", nullptr}}).value, view);
}

TEST(DriveQueries, WhileAListingRunsTheSessionIsEmptyAndReading) {
    DriveFixture f;
    // The session is put in place by hand as it stands during a listing, with a source but no
    // items, so the queries must answer with empty results and not "noScan".
    f.state().external.with([&](auto& s) {
        s.emplace();
        s->source = "/media/card";
        s->reading = true;
    });
    EXPECT_EQ(f.invoke("qvx_external_items").value.dump(),
              R"({"source":"/media/card","items":[]})");
    const Json view = f.invoke("qvx_external_view").value;
    EXPECT_EQ(view["reading"], true);
    EXPECT_EQ(view["status"], "reading");
    EXPECT_EQ(view["total"], 0);
}

}  // namespace
}  // namespace qvx::external
