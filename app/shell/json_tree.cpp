#include "app/shell/json_tree.hpp"

#include <fmt/format.h>

#include <iterator>
#include <nlohmann/json.hpp>

namespace qvx::shell {

namespace {

// A character iterator that tells how far the parser has read, so that each value can be
// given a position.
class CountingIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    // The parser works on copies of the iterator, so the count is kept behind a pointer where the
    // builder can see it; the end iterator gets null and records nothing.
    CountingIterator(const char* at, std::size_t* consumed, const char* begin)
        : at_(at), consumed_(consumed), begin_(begin) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        if (consumed_)
            *consumed_ = static_cast<std::size_t>(at_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_ = nullptr;
    std::size_t* consumed_ = nullptr;
    const char* begin_ = nullptr;
};

// Serves one parse: the events fill it, then `result` is taken once. Repeated keys survive because
// members go into a vector, where nlohmann's own object would keep one value per key.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    static constexpr std::size_t kMaxDepth = 128;

    TreeBuilder(std::string_view text, const std::size_t* consumed)
        : text_(text), consumed_(consumed) {}

    bool null() override { return put(JsonNode{}); }
    bool boolean(bool v) override {
        JsonNode n;
        n.type = JsonNode::Type::boolean;
        n.boolean = v;
        return put(std::move(n));
    }
    // nlohmann reports negative integers here and the others through `number_unsigned`; an integer
    // that does not fit 64 bits arrives as a float. So -5 becomes `signed_int` and 5 becomes
    // `unsigned_int`.
    bool number_integer(number_integer_t v) override {
        JsonNode n;
        n.type = JsonNode::Type::signed_int;
        n.signed_int = v;
        return put(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        JsonNode n;
        n.type = JsonNode::Type::unsigned_int;
        n.unsigned_int = v;
        return put(std::move(n));
    }
    bool number_float(number_float_t v, const string_t&) override {
        JsonNode n;
        n.type = JsonNode::Type::floating;
        n.floating = v;
        return put(std::move(n));
    }
    bool string(string_t& v) override {
        JsonNode n;
        n.type = JsonNode::Type::string;
        n.string = std::move(v);
        return put(std::move(n));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        JsonNode n;
        n.type = JsonNode::Type::object;
        return open(std::move(n));
    }
    bool key(string_t& k) override {
        // The key waits with its object until the value is complete. In {"a": {"b": 1}} the key a
        // stays in the outer entry while the inner object is pushed, filled and popped.
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        JsonNode n;
        n.type = JsonNode::Type::array;
        return open(std::move(n));
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    std::expected<JsonNode, std::string> result() {
        // The error comes first because a root may exist beside it: in `{} x` the object is
        // complete before the trailing x is refused.
        if (!error_.empty())
            return std::unexpected(error_);
        if (!root_)
            return std::unexpected(std::string("no JSON value"));
        return std::move(*root_);
    }

  private:
    struct Open {
        JsonNode node;
        std::string key;
    };

    // Gives `n` the line and column of the parser's reading point.
    void place(JsonNode& n) {
        // For the 5 in `[5,6]` the count is already 3, because the comma was read too, and
        // stepping back gives 2. A number that ends the text has no such character and stays put.
        std::size_t at = std::min(*consumed_, text_.size());
        if (n.type == JsonNode::Type::unsigned_int || n.type == JsonNode::Type::signed_int ||
            n.type == JsonNode::Type::floating) {
            // A number is only known to end once the character after it was read.
            while (at > 0 && std::string_view("0123456789+-.eE").find(text_[at - 1]) ==
                                 std::string_view::npos)
                --at;
        }
        if (at < scan_from_) {
            // Stepped back over the look-ahead: undo the line breaks it had counted.
            for (; scan_from_ > at; --scan_from_)
                if (text_[scan_from_ - 1] == '\n')
                    --scan_line_;
            const std::size_t nl = at == 0 ? std::string_view::npos : text_.rfind('\n', at - 1);
            scan_line_start_ = nl == std::string_view::npos ? 0 : nl + 1;
        }
        for (; scan_from_ < at; ++scan_from_) {
            if (text_[scan_from_] == '\n') {
                ++scan_line_;
                scan_line_start_ = scan_from_ + 1;
            }
        }
        n.line = scan_line_;
        n.column = at - scan_line_start_;
    }

    bool put(JsonNode n) {
        place(n);
        if (stack_.empty()) {
            root_ = std::move(n);
            return true;
        }
        Open& top = stack_.back();
        if (top.node.type == JsonNode::Type::object)
            top.node.members.emplace_back(std::move(top.key), std::move(n));
        else
            top.node.items.push_back(std::move(n));
        return true;
    }

    // Nodes are freed recursively, so an absurd nesting would overflow the stack; a document
    // nested deeper than any configuration file is refused like any other damage.
    bool open(JsonNode n) {
        // With 128 containers already open, the 129th is refused. `n` is placed here just for the
        // message; a container's lasting position is set when it closes.
        if (stack_.size() >= kMaxDepth) {
            place(n);
            error_ = fmt::format("recursion limit exceeded at line {} column {}", n.line, n.column);
            return false;
        }
        stack_.push_back(Open{std::move(n), {}});
        return true;
    }

    bool close() {
        // The node leaves the stack before `put`, so that `put` finds the parent on top, or an
        // empty stack for the root.
        JsonNode done = std::move(stack_.back().node);
        stack_.pop_back();
        return put(std::move(done));
    }

    std::string_view text_;
    const std::size_t* consumed_;
    // The offset up to which line breaks are counted; `scan_line_` and `scan_line_start_` describe
    // the line at that offset. Counting resumes here for the next value instead of starting over.
    std::size_t scan_from_ = 0;
    std::size_t scan_line_ = 1;
    std::size_t scan_line_start_ = 0;
    std::vector<Open> stack_;
    std::optional<JsonNode> root_;
    std::string error_;
};

}  // namespace

std::expected<JsonNode, std::string> parse_json_text(std::string_view text) {
    std::size_t consumed = 0;
    TreeBuilder builder(text, &consumed);
    const char* begin = text.data();
    CountingIterator first(begin, &consumed, begin);
    CountingIterator last(begin + text.size(), nullptr, begin);
    // Strict mode makes anything but white space after the value an error. The returned flag is
    // not needed, because a failure leaves its text in the builder.
    nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
    return builder.result();
}

JsonNode node_from_json(const host::Json& value) {
    JsonNode n;
    switch (value.type()) {
        case host::Json::value_t::null:
        case host::Json::value_t::discarded:
            break;
        case host::Json::value_t::boolean:
            n.type = JsonNode::Type::boolean;
            n.boolean = value.get<bool>();
            break;
        case host::Json::value_t::number_unsigned:
            n.type = JsonNode::Type::unsigned_int;
            n.unsigned_int = value.get<std::uint64_t>();
            break;
        // A value built from a signed C++ integer comes here even when it is positive, whereas
        // parsed text gives 5 as unsigned, so a reader that wants an integer must accept both
        // types.
        case host::Json::value_t::number_integer:
            n.type = JsonNode::Type::signed_int;
            n.signed_int = value.get<std::int64_t>();
            break;
        case host::Json::value_t::number_float:
            n.type = JsonNode::Type::floating;
            n.floating = value.get<double>();
            break;
        case host::Json::value_t::string:
            n.type = JsonNode::Type::string;
            n.string = value.get<std::string>();
            break;
        case host::Json::value_t::array:
            n.type = JsonNode::Type::array;
            for (const auto& item : value)
                n.items.push_back(node_from_json(item));
            break;
        case host::Json::value_t::object:
            n.type = JsonNode::Type::object;
            for (const auto& [k, v] : value.items())
                n.members.emplace_back(k, node_from_json(v));
            break;
        // JSON has no form for raw bytes, so they become an array of integers from 0 to 255.
        case host::Json::value_t::binary:
            n.type = JsonNode::Type::array;
            for (const auto byte : value.get_binary()) {
                JsonNode b;
                b.type = JsonNode::Type::unsigned_int;
                b.unsigned_int = byte;
                n.items.push_back(b);
            }
            break;
    }
    return n;
}

std::string describe_value(const JsonNode& node) {
    switch (node.type) {
        case JsonNode::Type::null:
            return "null";
        case JsonNode::Type::boolean:
            return fmt::format("boolean `{}`", node.boolean);
        case JsonNode::Type::unsigned_int:
            return fmt::format("integer `{}`", node.unsigned_int);
        case JsonNode::Type::signed_int:
            return fmt::format("integer `{}`", node.signed_int);
        case JsonNode::Type::floating:
            return fmt::format("floating point `{}`", node.floating);
        case JsonNode::Type::string:
            return fmt::format("string \"{}\"", node.string);
        case JsonNode::Type::array:
            return "sequence";
        case JsonNode::Type::object:
            return "map";
    }
    // The switch covers the whole enumeration; this line answers for a value outside it.
    return "value";
}

std::string position_suffix(const JsonNode& node) {
    if (node.line == 0)
        return {};
    return fmt::format(" at line {} column {}", node.line, node.column);
}

std::string invalid_type_error(const JsonNode& node, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}{}", describe_value(node), expected,
                       position_suffix(node));
}

}  // namespace qvx::shell
