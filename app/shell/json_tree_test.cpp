/*
 * Checks what the configuration readers rely on: repeated keys kept in order, strict input, a
 * bounded depth, and positions in error texts, whose library-supplied wording is matched just in
 * part.
 */
#include "app/shell/json_tree.hpp"

#include <gtest/gtest.h>

namespace qvx::shell {
namespace {

TEST(JsonTree, KeepsRepeatedKeysInTextOrder) {
    const auto doc = parse_json_text(R"({"a": 1, "b": [true, null], "a": "x"})");
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->members.size(), 3u);
    EXPECT_EQ(doc->members[0].first, "a");
    EXPECT_EQ(doc->members[2].first, "a");
    EXPECT_EQ(doc->members[2].second.string, "x");
    EXPECT_EQ(doc->members[1].second.items.size(), 2u);
}

TEST(JsonTree, RejectsAnythingButOneValueWithBlanksAround) {
    EXPECT_TRUE(parse_json_text(" \t\r\n{}\n"));
    // `{} x` completes a value before it fails, and `[1,]` and `{'a':1}` are forms that lenient
    // parsers accept; finding "line" shows that the error tells where.
    for (const char* bad : {"", "   ", "{} x", "{\"a\":}", "[1,]", "{'a':1}", "tru"}) {
        const auto doc = parse_json_text(bad);
        ASSERT_FALSE(doc) << bad;
        EXPECT_NE(doc.error().find("line"), std::string::npos) << doc.error();
    }
    EXPECT_FALSE(parse_json_text("\"\xff\""));  // strings must be valid UTF-8
}

TEST(JsonTree, AbsurdNestingIsRefusedNotOverflowed) {
    // The object counts as one level, so `depth - 1` arrays go inside it: 129 means one object and
    // 128 arrays, and the last opening bracket, at column 134, is refused.
    auto nested = [](std::size_t depth) {
        return "{\"x\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(parse_json_text(nested(128)));
    const auto deep = parse_json_text(nested(129));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u)
        << deep.error();
    // Deep enough to overflow the stack if it were built and freed recursively.
    EXPECT_FALSE(parse_json_text(nested(2'000'000)));
}

TEST(JsonTree, ValuesCarryTheirPositionForErrorTexts) {
    const auto doc = parse_json_text("{\n  \"a\": 5\n}");
    ASSERT_TRUE(doc);
    const JsonNode& five = doc->members[0].second;
    EXPECT_EQ(five.line, 2u);
    EXPECT_EQ(invalid_type_error(five, "a string")
                  .rfind("invalid type: integer `5`, expected a "
                         "string at line 2 column ",
                         0),
              0u);
    EXPECT_EQ(describe_value(node_from_json(host::Json("x"))), "string \"x\"");
    EXPECT_EQ(invalid_type_error(node_from_json(host::Json(nullptr)), "a boolean"),
              "invalid type: null, expected a boolean");
}

}  // namespace
}  // namespace qvx::shell
