// A JSON document as the configuration readers need it: every value with the line and column
// where it ends in the text, and every object as its members in text order, repeated keys
// included, so that a reader can reject a duplicate or let the later one win. The text is
// parsed strictly (one value, only white space around it). Also the descriptions that the
// readers' error texts use ("invalid type: integer `5`, expected a string at line 1 column 30").
// Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/command.hpp"

namespace qvx::shell {

struct JsonNode {
    enum class Type { null, boolean, unsigned_int, signed_int, floating, string, array, object };

    Type type = Type::null;
    bool boolean = false;
    std::uint64_t unsigned_int = 0;
    std::int64_t signed_int = 0;
    double floating = 0;
    std::string string;
    std::vector<JsonNode> items;                            // arrays
    std::vector<std::pair<std::string, JsonNode>> members;  // objects, in text order
    // Where the value ends in the text (1-based); 0 when it did not come from a text.
    std::size_t line = 0;
    std::size_t column = 0;
};

// Parses one JSON document, nested at most 128 levels deep. The error is the reader's
// description, which names the line and column where the fault was found.
std::expected<JsonNode, std::string> parse_json_text(std::string_view text);

// The node form of an already parsed value (no positions, no repeated keys).
JsonNode node_from_json(const host::Json& value);

// What a value is, for error texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const JsonNode& node);

// " at line L column C" for a node with a position, else "".
std::string position_suffix(const JsonNode& node);

// "invalid type: {what it is}, expected {expected}" plus the node's position.
std::string invalid_type_error(const JsonNode& node, std::string_view expected);

}  // namespace qvx::shell
