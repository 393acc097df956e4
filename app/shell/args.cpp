/*
 * Decodes command arguments from JSON and words the errors that reach the page. The decoders
 * return either a value or a cause, and `argument_error` wraps that cause with the key and the
 * command name. `decode_unit_variant` is the shared base for enumerations, with
 * `deserialize_kinds` applying it to each list item. Of the functions here, only `selection_args`
 * answers the request itself.
 */
#include "app/shell/args.hpp"

#include <filesystem>

#include <fmt/format.h>

namespace qvx::shell {

std::string describe_json(const Json& value) {
    // The parser stores non-negative whole numbers as unsigned and negative ones as signed, so
    // both cases are needed to print every integer correctly.
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case Json::value_t::string:
            return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
        case Json::value_t::array:
        case Json::value_t::binary:
            return "sequence";
        case Json::value_t::object:
            return "map";
    }
    return "value";
}

// The number 5 where a text was wanted gives "invalid type: integer `5`, expected a string".
std::string json_type_error(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

std::expected<std::size_t, std::string> decode_unit_variant(
    const Json& value, std::span<const std::string_view> members) {
    // The match is exact, including case. With members `a` and `b`, the name `x` gives "unknown
    // variant `x`, expected one of `a`, `b`".
    auto member_index = [&](const std::string& name) -> std::expected<std::size_t, std::string> {
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i] == name)
                return i;
        std::string expected;
        for (std::size_t i = 0; i < members.size(); ++i)
            expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", members[i]);
        return std::unexpected(
            fmt::format("unknown variant `{}`, expected one of {}", name, expected));
    };
    if (value.is_string())
        return member_index(value.get<std::string>());
    if (value.is_object()) {
        // Checking the size first makes `begin()` valid below; an empty object is refused as a map
        // with 0 entries.
        if (value.size() != 1)
            return std::unexpected(
                fmt::format("invalid value: map with {} entries, expected map with a single key",
                            value.size()));
        const auto it = value.begin();
        // The key is judged before its value, so an unknown name with a non-null value is reported
        // as an unknown variant.
        auto index = member_index(it.key());
        if (!index)
            return index;
        if (!it.value().is_null())
            return std::unexpected(json_type_error(it.value(), "unit variant"));
        return index;
    }
    return std::unexpected(json_type_error(value, "a string or a map with a single key"));
}

std::expected<std::vector<FileKind>, std::string> deserialize_kinds(const Json& value) {
    // The index found in this list is cast straight to `FileKind`, so the names must stay in the
    // order of the enumeration's members.
    static constexpr std::string_view kNames[] = {"photo", "video", "audio", "document", "other"};
    if (!value.is_array())
        return std::unexpected(json_type_error(value, "a sequence"));
    std::vector<FileKind> kinds;
    kinds.reserve(value.size());
    for (const auto& item : value) {
        // The first bad item ends the decoding, and the kinds read before it are dropped.
        const auto index = decode_unit_variant(item, kNames);
        if (!index)
            return std::unexpected(index.error());
        kinds.push_back(static_cast<FileKind>(*index));
    }
    return kinds;
}

std::expected<std::uint64_t, std::string> ArgDecoder<std::uint64_t>::decode(const Json& v) {
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    // Unsigned values have already returned, so this sees only signed storage, which can still
    // hold a non-negative number when the JSON was built in code. For -1 the cause is "invalid
    // value: integer `-1`, expected u64"; a fraction falls through to the type error.
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0)
            return static_cast<std::uint64_t>(n);
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", n));
    }
    return std::unexpected(json_type_error(v, "u64"));
}

std::expected<Settings, std::string> ArgDecoder<Settings>::decode(const Json& v) {
    // The JSON is first converted to the node form that `read_settings` takes, and that function's
    // error text is passed on as it is.
    return read_settings(node_from_json(v));
}

ArgError argument_error(const CommandRequest& request, std::string_view key,
                        std::string_view cause) {
    return ArgError{
        fmt::format("invalid args `{}` for command `{}`: {}", key, request.name, cause)};
}

// The pointer refers into the request's own arguments, so it must not be used after they change or
// the request is gone.
const Json* find_argument(const CommandRequest& request, std::string_view key) {
    if (!request.arguments.is_object())
        return nullptr;
    const auto it = request.arguments.find(std::string(key));
    if (it == request.arguments.end())
        return nullptr;
    return &*it;
}

// When both arguments are bad only the `ids` error is sent, because the function returns after its
// first rejection. A caller that gets nothing must return without answering again.
std::optional<SelectionArgs> selection_args(CommandRequest& request) {
    auto ids = required_arg<std::vector<std::string>>(request, "ids");
    if (!ids) {
        reject_argument(request.reply, ids.error());
        return std::nullopt;
    }
    auto destination = required_arg<std::string>(request, "destination");
    if (!destination) {
        reject_argument(request.reply, destination.error());
        return std::nullopt;
    }
    // A relative folder would resolve against wherever the process happens to run.
    if (!std::filesystem::path(*destination).is_absolute()) {
        reject_argument(request.reply,
                        argument_error(request, "destination", "expected an absolute path"));
        return std::nullopt;
    }
    return SelectionArgs{std::move(*ids), std::move(*destination)};
}

}  // namespace qvx::shell
