/*
 * Checks the orderings and JSON forms on small hand-built inputs. Name comparison and run
 * splitting are tested directly, then through build_folder_tree, whose input map holds its keys in
 * byte order and so differs from the expected result. Device rows are compared by key alone for
 * their order, and JSON as whole strings, which also fixes the order of its keys.
 */
#include "qvx-core/device_folders.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qvx {
namespace {

TEST(NaturalOrder, Table) {
    // Each name sorts strictly before the next.
    const std::vector<std::vector<std::string>> chains = {
        {"2", "10"},
        {"IMG2", "img10"},
        {"99APPLE", "100APPLE", "101APPLE"},
        {"a01", "a1"},  // equal by runs, bytes decide
        {"007", "7"},
        {"Camera", "camera"},  // equal lower-cased, bytes decide
        {"IMG_1", "img_1"},
        {"A", "A1"},  // fewer runs first
        {"1", "a"},   // digit runs before text runs
        {"a", "a1", "ab"},
        {"\u00c9t\u00e9", "\u00e9t\u00e9"},
        {"x0", "x\u0663"},  // other digits belong to text runs: "x" < "x٣"
        {"", "0", "a"},
    };
    // Only neighbours in a chain are compared, each pair in both directions, so a comparison that
    // answered "less" both ways would fail. Every name must also equal itself.
    for (const auto& chain : chains) {
        for (std::size_t i = 1; i < chain.size(); ++i) {
            EXPECT_TRUE(natural_order(chain[i - 1], chain[i]) < 0)
                << chain[i - 1] << " < " << chain[i];
            EXPECT_TRUE(natural_order(chain[i], chain[i - 1]) > 0)
                << chain[i] << " > " << chain[i - 1];
        }
        for (const auto& s : chain)
            EXPECT_TRUE(natural_order(s, s) == 0) << s;
    }
}

TEST(SplitRuns, Table) {
    EXPECT_TRUE(split_runs("").empty());
    // The leading zeros stay in the run's text; they are dropped only when two digit runs are
    // compared.
    EXPECT_EQ(split_runs("IMG_0042.jpg"),
              (std::vector<NameRun>{{false, "IMG_"}, {true, "0042"}, {false, ".jpg"}}));
    EXPECT_EQ(split_runs("100"), (std::vector<NameRun>{{true, "100"}}));
}

TEST(BuildFolderTree, NaturalOrderPathsAndNullChildren) {
    FolderMap map;
    map["DCIM"].file_count = 1;
    // The map itself keeps "100APPLE" before "99APPLE", so the expected order appears only if the
    // level is sorted again. "IMG_1" and "img_1" tie when lower-cased, and the upper-case byte is
    // the smaller one.
    map["DCIM"].children["100APPLE"] = {5, 500, {}};
    map["DCIM"].children["99APPLE"] = {2, 200, {}};
    map["DCIM"].children["img_1"] = {};
    map["DCIM"].children["IMG_1"] = {};
    map["Download"] = {3, 30, {}};
    const auto tree = build_folder_tree(map);
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].path, "DCIM");
    ASSERT_TRUE(tree[0].children);
    std::vector<std::string> paths;
    for (const auto& n : *tree[0].children)
        paths.push_back(n.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"DCIM/99APPLE", "DCIM/100APPLE", "DCIM/IMG_1",
                                               "DCIM/img_1"}));
    EXPECT_EQ((*tree[0].children)[1].file_count, 5u);
    EXPECT_EQ((*tree[0].children)[1].bytes, 500u);
    // A folder without sub-folders must have no vector at all, which is what gives the null in the
    // JSON below.
    EXPECT_FALSE(tree[1].children);
    EXPECT_EQ(nlohmann::ordered_json(tree[1]).dump(),
              R"({"path":"Download","name":"Download","fileCount":3,"bytes":30,"children":null})");
    EXPECT_TRUE(build_folder_tree({}).empty());
}

TEST(ListKnownDevices, Order) {
    HistoryStore store;
    // The optional nanoseconds allow two downloads within the same second.
    auto at = [](std::int64_t secs, std::uint32_t nanos = 0) {
        return DateTime::from_unix(secs, nanos);
    };
    store.devices["empty"] = {};  // no name, no files: left out
    store.devices["old"] = {"Old phone", at(1000), {"a|1"}};
    store.devices["new"] = {"New phone", at(2000), {"a|1", "b|2"}};
    // Same name and second as "new" but 5 ns later, so it must come first: the date is compared in
    // full before the name.
    store.devices["new-ns"] = {"New phone", at(2000, 5), {}};
    store.devices["tie-b"] = {"Same", at(1000), {}};
    store.devices["tie-a"] = {"Same", at(1000), {}};
    store.devices["nameless"] = {std::nullopt, at(1000), {"x|1"}};
    store.devices["files-only"] = {std::nullopt, std::nullopt, {"x|1"}};
    store.devices["named-only"] = {"Zed", std::nullopt, {}};
    std::vector<std::string> keys;
    for (const auto& d : list_known_devices(store))
        keys.push_back(d.key);
    // After the two at 2000 s come the four at 1000 s: the absent name counts as empty and leads,
    // then "Old phone", then the two called "Same", split by key. Devices without a date close the
    // list, where the empty name again precedes "Zed".
    EXPECT_EQ(keys, (std::vector<std::string>{"new-ns", "new", "nameless", "old", "tie-a", "tie-b",
                                              "files-only", "named-only"}));
    EXPECT_TRUE(list_known_devices({}).empty());
}

TEST(ListKnownDevices, JsonForm) {
    const KnownDevice a{"usb:05ac:1", "iPhone", 2, DateTime::from_unix(1741953907, 123000000)};
    EXPECT_EQ(nlohmann::ordered_json(a).dump(),
              R"({"key":"usb:05ac:1","name":"iPhone","fileCount":2,)"
              R"("lastDownload":"2025-03-14T12:05:07.123Z"})");
    const KnownDevice b{"k", std::nullopt, 0, std::nullopt};
    EXPECT_EQ(nlohmann::ordered_json(b).dump(),
              R"({"key":"k","name":null,"fileCount":0,"lastDownload":null})");
    // Returns just the formatted time for a given number of nanoseconds after 1970.
    auto last = [](std::uint32_t nanos) {
        return nlohmann::ordered_json(KnownDevice{"k", {}, 0, DateTime::from_unix(0, nanos)})
            .at("lastDownload")
            .get<std::string>();
    };
    // The fraction is left out when zero and otherwise has three, six or nine digits, as many as
    // the value needs: 123000000 ns gives .123, 500000 ns gives .000500 and 7 ns needs all nine.
    EXPECT_EQ(last(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(last(500000), "1970-01-01T00:00:00.000500Z");
    EXPECT_EQ(last(7), "1970-01-01T00:00:00.000000007Z");
}

}  // namespace
}  // namespace qvx
