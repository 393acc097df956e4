/*
 * Tests the history's file form and the RFC 3339 functions it relies on. The reading tests go from
 * text through the JSON parser to the history reader, so a case may be refused by either step.
 * Writing is compared with the exact text, since key order, indentation and nulls are part of the
 * format. The tests share no state and touch no files.
 */
#include "app/shell/history_file.hpp"

#include <gtest/gtest.h>

#include "app/shell/rfc3339.hpp"

namespace qvx::shell {
namespace {

// Joins the two steps into one result: a parse error and a reader error come out in the same way,
// as text.
std::expected<HistoryStore, std::string> read_text(std::string_view text) {
    const auto node = parse_json_text(text);
    if (!node)
        return std::unexpected(node.error());
    return read_history(*node);
}

TEST(HistoryFile, WrittenWithKeysInOrderAndFilesSorted) {
    HistoryStore store;
    DeviceHistory& phone = store.devices["usb:05ac:ABC"];
    phone.name = "iPhone de Ana";
    // The second argument is in nanoseconds: 123'000'000 is 0.123 s, which is why the expected
    // text ends in ".123Z".
    phone.last_download = DateTime::from_unix(1741953907, 123'000'000);
    // Given in reverse order on purpose for this check: the expected text lists IMG_0001 first
    // because the set sorts its entries.
    phone.files = {"IMG_0002.HEIC|20", "IMG_0001.HEIC|2345678"};
    store.devices["mock:/x"];  // empty: kept in the file
    EXPECT_EQ(history_file_text(store), R"({
  "devices": {
    "mock:/x": {
      "name": null,
      "lastDownload": null,
      "files": []
    },
    "usb:05ac:ABC": {
      "name": "iPhone de Ana",
      "lastDownload": "2025-03-14T12:05:07.123Z",
      "files": [
        "IMG_0001.HEIC|2345678",
        "IMG_0002.HEIC|20"
      ]
    }
  }
})");
    EXPECT_EQ(history_file_text(HistoryStore{}), "{\n  \"devices\": {}\n}");
    // Round trip: the empty device and the milliseconds must survive, or the stores would differ.
    EXPECT_EQ(read_text(history_file_text(store)).value(), store);
}

TEST(HistoryFile, ReaderRules) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    // The accepted cases cover unknown keys at both levels, nulls and the array forms. Each
    // refused one breaks a single rule, such as a missing or repeated key, a wrong type or a wrong
    // array length.
    const Case cases[] = {
        {R"({"devices": {}})", true},
        {R"({"devices": {"k": {"files": []}}, "extra": [1, {"x": null}]})", true},
        {R"({"devices": {"k": {"files": [], "name": null, "lastDownload": null, "x": 1}}})", true},
        {R"([{"k": [null, null, ["a|1"]]}])", true},
        {R"({})", false},
        {R"({"devices": {}, "devices": {}})", false},
        {R"({"devices": []})", false},
        {R"({"devices": {"k": {"name": "a"}}})", false},
        {R"({"devices": {"k": {"files": [], "files": []}}})", false},
        {R"({"devices": {"k": {"files": {}}}})", false},
        {R"({"devices": {"k": {"files": [1]}}})", false},
        {R"({"devices": {"k": {"files": null}}})", false},
        {R"({"devices": {"k": {"files": [], "name": 5}}})", false},
        {R"({"devices": {"k": {"files": [], "lastDownload": "yesterday"}}})", false},
        {R"({"devices": {"k": [null, []]}})", false},
        {R"([])", false},
        {R"("devices")", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_text(c.text).has_value(), c.accepted) << c.text;
}

TEST(HistoryFile, LaterDeviceWinsAndRepeatedFilesMerge) {
    // The second "k" replaces the first, so "old|1" must be gone, while the repeated "b|2" within
    // one list is stored once. 09:05:07 at -03:00 is three hours behind UTC, hence 12:05:07Z.
    const auto store = read_text(R"({"devices": {
        "k": {"files": ["old|1"]},
        "k": {"files": ["b|2", "a|1", "b|2"], "name": "Phone",
              "lastDownload": "2025-03-14T09:05:07-03:00"}}})");
    ASSERT_TRUE(store) << store.error();
    ASSERT_EQ(store->devices.size(), 1u);
    const DeviceHistory& d = store->devices.at("k");
    EXPECT_EQ(d.files, (std::set<std::string>{"a|1", "b|2"}));
    EXPECT_EQ(d.name, "Phone");
    EXPECT_EQ(format_rfc3339_utc(*d.last_download), "2025-03-14T12:05:07Z");
}

TEST(Rfc3339, ShortestExactFractionAndAnyOffset) {
    EXPECT_EQ(format_rfc3339_utc(DateTime::from_unix(0)), "1970-01-01T00:00:00Z");
    // 120'000 ns is 0.00012 s, yet six digits are expected: the fraction grows in groups of three,
    // so the last zero stays.
    EXPECT_EQ(format_rfc3339_utc(DateTime::from_unix(0, 120'000)), "1970-01-01T00:00:00.000120Z");
    EXPECT_EQ(format_rfc3339_utc(DateTime::from_unix(0, 1)), "1970-01-01T00:00:00.000000001Z");
    // 23:30 at +01:30 is 22:00 UTC on the same leap day, and .5 is 500'000'000 ns. The lower-case
    // "t" here and the "z" below must be accepted as well.
    EXPECT_EQ(parse_rfc3339("2024-02-29t23:30:00.5+01:30"),
              DateTime::from_unix(1709244000, 500'000'000));
    EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59z"), DateTime::from_unix(-1));
    // In order: a day missing from a common year, a space for the "T", no offset, hour 24, a point
    // without digits, an offset without its colon, and text after the end.
    for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00",
                            "2024-01-01T24:00:00Z", "2024-01-01T00:00:00.Z",
                            "2024-01-01T00:00:00+0100", "2024-01-01T00:00:00Zx"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace qvx::shell
