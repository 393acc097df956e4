// The list the page shows of a device catalogue: order, filter, the kept order as a read
// appends, the selection and its commands, and the selection made as files arrive.
#include "app/device/catalog_rows.hpp"

#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "app/device/device_watcher.hpp"
#include "app/device/testing/flow_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::FlowFixture;
using testing_support::mock_phone;
using testing_support::write_file;
using Json = host::Json;

// One file as a test describes it. Specs are written as positional lists such as {"DCIM/a.jpg", 4,
// {}, {}, true}, so the order of these fields is part of every test table; trailing fields left
// out mean size and dates unknown and not downloaded before.
struct Spec {
    std::string path;  // folder/name
    std::optional<std::uint64_t> size;
    std::optional<DateTime> created;
    std::optional<DateTime> modified;
    bool known = false;
};

// Builds a catalogue entry without a device: kind and category are worked out from the name, while
// `known` is taken from the spec instead of being looked up in a history. The path is split at its
// last slash, so "DCIM/Camera/b.mp4" gives folder "DCIM/Camera", and a path without a slash gives
// an empty folder.
CatalogEntry make_entry(const Spec& s, std::size_t n) {
    CatalogEntry e;
    const auto slash = s.path.rfind('/');
    // The number comes from the caller, which passes the position the entry will take, so the
    // fifth file is "o4". Tests name files by these ids, which holds while nothing has been
    // removed from the catalogue.
    e.item.id = fmt::format("o{}", n);
    e.item.folder = slash == std::string::npos ? "" : s.path.substr(0, slash);
    e.item.name = slash == std::string::npos ? s.path : s.path.substr(slash + 1);
    e.item.size = s.size;
    e.item.created = s.created;
    e.item.modified = s.modified;
    e.known = s.known;
    e.category = category_of_name(e.item.name);
    e.kind = file_kind(e.item.name, e.category);
    return e;
}

// Goes through `append_catalog_entry`, so the index and the selection flags stay in step with the
// entries; every file starts out not selected.
void append(CatalogState& c, const std::vector<Spec>& specs) {
    for (const Spec& s : specs)
        append_catalog_entry(c, make_entry(s, c.items.size()), false);
}

// Turns the positions from `ordered_rows` into "folder/name" texts that tests can compare. A file
// without a folder comes out with a leading slash, as in "/d.mp3". It uses and updates the order
// kept in `c`, so a test that wants a fresh sort has to reset `c.order` first.
std::vector<std::string> names_in_order(CatalogState& c, const RowFilter& filter, RowSort sort,
                                        bool descending) {
    std::vector<std::string> out;
    for (std::uint32_t p : ordered_rows(c, filter, sort, descending))
        out.push_back(c.items[p].item.folder + "/" + c.items[p].item.name);
    return out;
}

// Leaves out the kind other, so a file such as "x.dat" is missing from rows filtered with this
// set.
const KindSet kListable = listable_set(false);

// Six files cover the ties and the missing values. By date ascending, D has no date and comes
// first, B follows with t1, and F, C, E and A share the second t2, so their names decide: IMG_2,
// IMG_3, IMG_3, IMG_10. That gives DBFCEA; descending turns round the dates but not the names
// within t2, giving FCEABD.
TEST(CatalogRows, OrderByEachKeyBothWays) {
    const DateTime t1 = DateTime::from_unix(1'700'000'000);
    const DateTime t2 = DateTime::from_unix(1'700'000'100);
    const DateTime t3 = DateTime::from_unix(1'700'000'200);
    CatalogState c;
    append(c, {
                  {"A/IMG_10.jpg", 300, t2, std::nullopt},
                  {"B/img_2.jpg", std::nullopt, t1, t3},  // created beats modified
                  {"C/IMG_3.jpg", 0, std::nullopt, t2},
                  {"D/notes.txt", 100, std::nullopt, std::nullopt},
                  {"E/IMG_3.jpg", 300, t2, std::nullopt},
                  // Half a second later, the same second as the row shows it.
                  {"F/IMG_2.jpg", 7, std::nullopt, DateTime::from_unix(1'700'000'100, 500'000'000)},
              });
    struct Case {
        RowSort sort;
        bool descending;
        std::string want;  // the folders, one letter each
    };
    // Equal keys go by the whole name ascending either way (small letters first), then in
    // delivery order (C before E).
    for (const Case& k : std::vector<Case>{
             {RowSort::date, false, "DBFCEA"},
             {RowSort::date, true, "FCEABD"},
             {RowSort::size, false, "BCFDEA"},
             {RowSort::size, true, "EADFCB"},
             {RowSort::name, false, "BFCEAD"},
             {RowSort::name, true, "DACEBF"},
         }) {
        std::string got;
        for (const std::string& path :
             names_in_order(c, {.listable = kListable}, k.sort, k.descending))
            got += path.front();
        // The sort and direction are printed on failure because one assertion serves all six
        // cases.
        EXPECT_EQ(got, k.want) << static_cast<int>(k.sort) << " " << k.descending;
    }
}

// A Portuguese name list: accents and case set aside, as the drive list orders the same names,
// in either interface language.
TEST(CatalogRows, NameOrderSetsAccentsAndCaseAside) {
    CatalogState c;
    append(c, {{"D/Zebra.jpg"},
               {"D/IMG_10.jpg"},
               {"D/ação.jpg"},
               {"D/Érica.jpg"},
               {"D/IMG_9.jpg"},
               {"D/abelha.jpg"},
               {"D/Ábaco.jpg"},
               {"D/a_b.jpg"},
               {"D/a-b.jpg"}});
    // The digits compare as numbers, so IMG_9 comes before IMG_10, and Ábaco sorts as "abaco",
    // ahead of abelha.
    const std::vector<std::string> want{"D/a_b.jpg",    "D/a-b.jpg",    "D/Ábaco.jpg",
                                        "D/abelha.jpg", "D/ação.jpg",   "D/Érica.jpg",
                                        "D/IMG_9.jpg",  "D/IMG_10.jpg", "D/Zebra.jpg"};
    for (bool english : {false, true}) {
        override_ui_language(english);
        // The language is not part of `RowOrderKey`, so without this reset the second pass could
        // be answered from the order kept by the first and would not test the other language.
        c.order = RowOrder{};
        EXPECT_EQ(names_in_order(c, {.listable = kListable}, RowSort::name, false), want)
            << english;
    }
}

// Compares two ways to the same list: the order that grows with each batch, and a full sort of the
// same catalogue from nothing. They must agree after each of six batches of 40 files, for the
// three sort keys in both directions.
TEST(CatalogRows, KeptOrderGrowsAsAFullSortWould) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    const auto pick = [&](std::uint32_t n) { return random() % n; };
    // The ranges are small so that ties are common: two spellings, 30 numbers and two extensions
    // make 120 possible names for 240 files, so names must repeat and the later tie-breaks, down
    // to delivery order, are put to use. Sizes and dates are sometimes left unknown for the same
    // reason.
    const auto spec = [&] {
        Spec s;
        s.path = fmt::format("DCIM/{}_{}.{}", pick(2) ? "IMG" : "img", pick(30),
                             pick(4) ? "jpg" : "mp4");
        if (pick(5))
            s.size = pick(20);
        if (pick(3))
            s.created = DateTime::from_unix(1'700'000'000 + pick(40));
        if (pick(3))
            s.modified = DateTime::from_unix(1'700'000'000 + pick(40));
        return s;
    };
    for (RowSort sort : {RowSort::date, RowSort::name, RowSort::size}) {
        for (bool descending : {false, true}) {
            CatalogState c;
            c.generation = 1;
            // With photos only, the mp4 files are looked at but give no row, so the number of
            // entries seen and the number of rows drift apart, as they do for a real filter.
            const RowFilter filter{.kinds = kind_bits::photo, .listable = kListable};
            for (int step = 0; step < 6; ++step) {
                std::vector<Spec> more;
                for (int i = 0; i < 40; ++i)
                    more.push_back(spec());
                append(c, more);
                // A copy, not a reference: `ordered_rows` returns the list held by the catalogue,
                // and the next line empties it.
                const std::vector<std::uint32_t> kept = ordered_rows(c, filter, sort, descending);
                // The grown order is set aside so that the next call has to sort everything, and
                // is put back afterwards. Without putting it back, the next batch would be merged
                // into a freshly sorted list and errors that build up over several batches would
                // go unnoticed.
                RowOrder grown = std::exchange(c.order, RowOrder{});
                EXPECT_EQ(ordered_rows(c, filter, sort, descending), kept);
                c.order = std::move(grown);
            }
            // Files taken off the catalogue leave no stale position behind.
            remove_catalog_entries(c, {"o0", "o5", "o100"});
            // Positions shift when entries are taken off, so this list must equal the one made
            // after the reset below. The ids exist because 240 files have been appended by now.
            const std::vector<std::uint32_t> after = ordered_rows(c, filter, sort, descending);
            c.order = RowOrder{};
            EXPECT_EQ(ordered_rows(c, filter, sort, descending), after);
        }
    }
}

// The files have no dates, so sorting by date falls through to the name and the expected lists run
// a, b, c, d, x. "DCIM" takes in "DCIM/Camera" but not "DCIM2", and "DCIM/Cam" finds nothing
// because a folder matches by whole path parts. No kinds at all means no rows, not every row.
TEST(CatalogRows, FilterByKindsFolderAndListable) {
    CatalogState c;
    append(c, {{"DCIM/a.jpg"}, {"DCIM/Camera/b.mp4"}, {"DCIM2/c.jpg"}, {"d.mp3"}, {"DCIM/x.dat"}});
    struct Case {
        RowFilter filter;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases{
        {{.listable = kListable}, {"DCIM/a.jpg", "DCIM/Camera/b.mp4", "DCIM2/c.jpg", "/d.mp3"}},
        {{.listable = listable_set(true)},
         {"DCIM/a.jpg", "DCIM/Camera/b.mp4", "DCIM2/c.jpg", "/d.mp3", "DCIM/x.dat"}},
        {{.folder = "DCIM", .listable = kListable}, {"DCIM/a.jpg", "DCIM/Camera/b.mp4"}},
        {{.folder = "DCIM/Cam", .listable = kListable}, {}},
        {{.kinds = kind_bits::video | kind_bits::audio, .listable = kListable},
         {"DCIM/Camera/b.mp4", "/d.mp3"}},
        {{.kinds = 0, .listable = listable_set(true)}, {}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> got = names_in_order(c, k.filter, RowSort::date, false);
        EXPECT_EQ(got, k.want) << (k.filter.folder ? *k.filter.folder : "(all)");
    }
}

// A catalogue filled by hand behind the real commands.
struct RowsFixture {
    FlowFixture f;

    explicit RowsFixture(Settings settings = {}) : f(nullptr, "none", std::move(settings)) {}

    // Fills the catalogue under its lock, as the commands expect. Status and generation are set
    // because a new `CatalogState` counts as still being read, with generation 0, while the
    // replies are checked for generation 1 and a finished read.
    void fill(const std::vector<Spec>& specs) {
        f.state().catalog.with([&](CatalogState& c) {
            c.generation = 1;
            c.status = CatalogStatus::complete;
            append(c, specs);
        });
    }
    // Runs a command that should succeed. A failure is recorded with the reply as its message, but
    // the test goes on with whatever value came back.
    Json ok(std::string name, Json args) {
        const auto answer = f.invoke(std::move(name), std::move(args));
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.value;
    }
};

// The 1100 files exceed both the default window of 100 rows and the largest one of 1000, so each
// limit shows in the reply. `total` stays 1100 whatever the window.
TEST(CatalogRows, RowsAnswerAWindowWithTheSelection) {
    RowsFixture r;
    std::vector<Spec> specs;
    for (int i = 0; i < 1100; ++i)
        specs.push_back({fmt::format("DCIM/IMG_{}.jpg", i), 1});
    r.fill(specs);

    const Json first = r.ok("qvx_catalog_rows", {{"sort", "name"}, {"dir", "desc"}});
    EXPECT_EQ(first["generation"], 1);
    EXPECT_EQ(first["reading"], false);
    EXPECT_EQ(first["total"], 1100);
    EXPECT_EQ(first["offset"], 0);
    ASSERT_EQ(first["items"].size(), 100u);
    EXPECT_EQ(first["items"][0]["name"], "IMG_1099.jpg");
    EXPECT_EQ(first["items"][0]["selected"], false);
    EXPECT_EQ(first["items"][0]["kind"], "photo");
    EXPECT_EQ(first["selection"], Json({{"count", 0},
                                        {"bytes", 0},
                                        {"outsideFolder", 0},
                                        {"notDeletable", 0},
                                        {"visibleSelected", 0},
                                        {"visible", 1100}}));

    EXPECT_EQ(r.ok("qvx_catalog_rows", {{"limit", 5000}})["items"].size(), 1000u);
    // An offset past the end is pulled back to the total and gives an empty window, not an error.
    const Json tail = r.ok("qvx_catalog_rows", {{"offset", 5000}, {"limit", 10}});
    EXPECT_EQ(tail["offset"], 1100);
    EXPECT_TRUE(tail["items"].empty());

    // Arguments of the wrong type or with an unknown value make the command fail; they are not
    // replaced by defaults.
    for (const Json& bad : {Json{{"sort", "colour"}}, Json{{"dir", "up"}}, Json{{"limit", -1}},
                            Json{{"kinds", "photo"}}, Json{{"folder", 3}}})
        EXPECT_FALSE(r.f.invoke("qvx_catalog_rows", bad).ok) << bad;
}

// Runs one selection through a chain of commands, so each step depends on the one before and the
// steps cannot be reordered.
TEST(CatalogRows, SelectionOpsAndTheirSummary) {
    Settings settings;
    // Makes the kind other listable; otherwise notes.dat would be neither visible nor counted.
    settings.show_other_device_files = true;
    RowsFixture r(settings);
    r.fill({{"DCIM/Camera/IMG_1.jpg", 4, {}, {}, true},  // o0, downloaded before
            {"DCIM/Camera/VID_2.mp4", 2},                // o1
            {"DCIM2/IMG_3.jpg", 3},                      // o2
            {"DCIM/notes.dat", 1},                       // o3, other: never deleted
            {"Music/song.mp3"}});                        // o4, size unknown
    // Flattens the summary into six numbers, in this order: count, bytes, outside the folder, not
    // deletable, visible and selected, visible. The expected lists below follow it.
    const auto summary = [](const Json& reply) {
        const Json& s = reply["selection"];
        std::vector<int> out;
        for (const char* key :
             {"count", "bytes", "outsideFolder", "notDeletable", "visibleSelected", "visible"})
            out.push_back(s[key].get<int>());
        return out;
    };
    // Null kinds mean every kind, so notes.dat belongs to the visible rows too.
    const Json dcim = {{"kinds", nullptr}, {"folder", "DCIM"}};
    // Takes the arguments by value, so the shared `dcim` stays as it is for the next call.
    auto with = [](Json args, Json more) {
        args.update(more);
        return args;
    };

    Json reply = r.ok("qvx_catalog_select", with(dcim, {{"op", "visible"}}));
    EXPECT_EQ(reply["generation"], 1);
    // o0, o1 and o3 are the files below DCIM: 4 + 2 + 1 = 7 bytes, one of them not deletable.
    EXPECT_EQ(summary(reply), (std::vector<int>{3, 7, 0, 1, 3, 3}));
    // Ids are added to the selection, and the unknown "nope" is passed over. Bytes become 7 + 3 =
    // 10, as the song has no known size and adds nothing; o2 and o4 both lie outside DCIM.
    reply = r.ok("qvx_catalog_select", with(dcim, {{"op", "ids"}, {"ids", {"o2", "o4", "nope"}}}));
    EXPECT_EQ(summary(reply), (std::vector<int>{5, 10, 2, 1, 3, 3}));
    // The same selection seen through photos of DCIM only.
    reply = r.ok("qvx_catalog_rows", {{"kinds", {"photo"}}, {"folder", "DCIM"}});
    // Of the five selected files only o0 and o2 are photos, 4 + 3 = 7 bytes, and o2 is outside the
    // folder.
    EXPECT_EQ(summary(reply), (std::vector<int>{2, 7, 1, 0, 1, 1}));
    EXPECT_EQ(reply["items"][0]["selected"], true);
    // With `on` false the ids are deselected: o0 goes, leaving four files and 10 - 4 = 6 bytes,
    // while its row stays visible.
    reply = r.ok("qvx_catalog_select", with(dcim, {{"op", "ids"}, {"ids", {"o0"}}, {"on", false}}));
    EXPECT_EQ(summary(reply), (std::vector<int>{4, 6, 2, 1, 2, 3}));

    // The selected video o1 is left out by the kinds.
    EXPECT_EQ(r.ok("qvx_catalog_selected", {{"kinds", {"photo", "audio", "other"}}})["ids"],
              Json({"o2", "o3", "o4"}));
    // Found items come back in the order asked for, and unknown ids are dropped, so the reply can
    // be shorter than the request.
    const Json found = r.ok("qvx_catalog_lookup", {{"ids", {"o4", "gone", "o0"}}});
    ASSERT_EQ(found["items"].size(), 2u);
    EXPECT_EQ(found["items"][0]["id"], "o4");
    EXPECT_EQ(found["items"][0]["selected"], true);
    EXPECT_EQ(found["items"][1]["id"], "o0");
    EXPECT_EQ(found["items"][1]["selected"], false);

    // Only the new files of the chosen kinds, in any folder, and nothing else.
    reply = r.ok("qvx_catalog_select",
                 {{"kinds", {"photo", "video"}}, {"folder", "DCIM"}, {"op", "onlyNew"}});
    EXPECT_EQ(summary(reply), (std::vector<int>{2, 5, 1, 0, 1, 2}));
    EXPECT_EQ(r.ok("qvx_catalog_selected", {})["ids"], Json({"o1", "o2"}));

    // In turn: an unknown op, ids without their list, no op at all, and an `on` that is not a
    // boolean.
    for (const Json& bad : {Json{{"op", "all"}}, Json{{"op", "ids"}}, Json::object(),
                            Json{{"op", "visible"}, {"on", "yes"}}})
        EXPECT_FALSE(r.f.invoke("qvx_catalog_select", bad).ok) << bad;
    EXPECT_FALSE(r.f.invoke("qvx_catalog_lookup", Json::object()).ok);
}

// A mock phone read through the device flow, with a history that knows IMG_1.jpg.
struct ReadFixture {
    // Members are destroyed in reverse order, so the folder with the phone's files outlives the
    // provider and the flow that use it.
    qvx::testing_support::TempDir phone;
    std::shared_ptr<device::MockProvider> provider;
    std::unique_ptr<FlowFixture> f;

    // Files and history are in place before the search starts the read, because a read works with
    // the history copy taken at its start.
    ReadFixture(bool auto_select, bool known_device) {
        write_file(phone.path(), "DCIM/Camera/IMG_1.jpg", "1234");
        write_file(phone.path(), "DCIM/Camera/VID_2.mp4", "12");
        write_file(phone.path(), "DCIM2/IMG_3.jpg", "123");
        write_file(phone.path(), "Music/song.mp3", "12345");
        write_file(phone.path(), "notes.dat", "1");
        provider = mock_phone(phone.path());
        Settings settings;
        settings.auto_select_new_on_known_device = auto_select;
        HistoryStore history;
        if (known_device)
            history.devices["usb:18d1:MOCK0001"].files = {"IMG_1.jpg|4"};
        f = std::make_unique<FlowFixture>(provider, "mock", settings, history);
        on_device_change(f->app(), DeviceArrived{provider->state()->info});
        f->invoke("qvx_device_search", {{"choose", false}});
    }

    // The names of the selected files once the read of that generation is done.
    std::vector<std::string> selected_after(std::uint64_t generation) {
        EXPECT_FALSE(f->wait_catalog_done(generation).is_null());
        return f->state().catalog.with([](const CatalogState& c) {
            std::vector<std::string> names;
            for (std::size_t i = 0; i < c.items.size(); ++i)
                if (is_selected(c, i))
                    names.push_back(c.items[i].item.name);
            std::sort(names.begin(), names.end());
            return names;
        });
    }
};

// With both conditions met, IMG_1.jpg is left out as already downloaded and notes.dat as not
// listable. Taking away either the known device or the setting leaves nothing selected.
TEST(CatalogRows, NewFilesAreSelectedOnArrivalOnlyOnAKnownDeviceWithTheSetting) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(ReadFixture(true, true).selected_after(1),
              (Names{"IMG_3.jpg", "VID_2.mp4", "song.mp3"}));
    EXPECT_EQ(ReadFixture(true, false).selected_after(1), Names{});
    EXPECT_EQ(ReadFixture(false, true).selected_after(1), Names{});
}

// Follows a selection over three reads: generation 1 picks new files, 2 restores the kept ones, 3
// picks new files again.
TEST(CatalogRows, AKeptSelectionComesBackInTheNextReadOnly) {
    using Names = std::vector<std::string>;
    ReadFixture r(true, true);
    FlowFixture& f = *r.f;
    ASSERT_EQ(r.selected_after(1), (Names{"IMG_3.jpg", "VID_2.mp4", "song.mp3"}));
    // Ids are given by the provider, so they are looked up by name; an empty text means the name
    // was not found.
    const auto id_of = [&](std::string_view name) {
        return f.state().catalog.with([&](const CatalogState& c) {
            for (const CatalogEntry& e : c.items)
                if (e.item.name == name)
                    return e.item.id;
            return std::string();
        });
    };
    // The song is selected but is neither photo nor video, so it is not among the three files
    // kept. These kinds also become the ones the list last showed, which is why the third read
    // passes the song over.
    const Json media = Json{"photo", "video"};
    ASSERT_TRUE(f.invoke("qvx_catalog_select",
                         {{"kinds", media}, {"op", "ids"}, {"ids", {id_of("IMG_1.jpg")}}})
                    .ok);
    const Json kept = f.invoke("qvx_catalog_select", {{"kinds", media}, {"op", "keep"}}).value;
    EXPECT_EQ(kept["selection"]["count"], 3);  // keeping changes nothing now

    // The kept keys decide, not the setting: the song is new but was not kept.
    ASSERT_TRUE(f.invoke("qvx_catalog_refresh").ok);
    // IMG_1.jpg returns although it was downloaded before, because a kept key is enough.
    EXPECT_EQ(r.selected_after(2), (Names{"IMG_1.jpg", "IMG_3.jpg", "VID_2.mp4"}));
    // The read after picks new files again, among the kinds the list last showed.
    ASSERT_TRUE(f.invoke("qvx_catalog_refresh").ok);
    // The kept keys served one read, so IMG_1.jpg is no longer selected.
    EXPECT_EQ(r.selected_after(3), (Names{"IMG_3.jpg", "VID_2.mp4"}));
}

}  // namespace
}  // namespace qvx::shell
