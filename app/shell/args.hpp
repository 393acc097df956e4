// Decoding a command's arguments: `required_arg` and `optional_arg` look a key up in the
// argument object and decode its value, and on failure give the argument error text the page
// receives as a plain rejection: "invalid args `{key}` for command `{command}`: {cause}", the
// cause being "command {command} missing required key {key}", the JSON reader's
// "invalid type: {found}, expected {expected}" (a null counts as the wrong type for a required
// argument), or the bytes-payload text. Decoders exist for text, booleans, non-negative
// numbers, lists, the settings record and the file kinds; enumerations are read from their
// string or from a one-key object such as {"keepBoth": null}. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/settings.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/names.hpp"

namespace qvx::shell {

using host::CommandRequest;
using host::Json;

// An argument that could not be decoded; `text` is the whole rejection text.
struct ArgError {
    std::string text;
};

// Refuses the call with the argument error text.
inline void reject_argument(host::Reply& reply, const ArgError& error) {
    reply.reject(Json(error.text));
}

// What a JSON value is, for the reader's texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& value);

// "invalid type: {describe_json(value)}, expected {expected}".
std::string json_type_error(const Json& value, std::string_view expected);

// Reads an enumeration member: a string naming one of `members` exactly, or an object with
// exactly one key naming one, whose value is null. Gives the member's index.
std::expected<std::size_t, std::string> decode_unit_variant(
    const Json& value, std::span<const std::string_view> members);

// The enumeration member of `E` that `value` names (as `decode_unit_variant` reads it), `members`
// being the names of E's members in their order.
template <typename E>
std::expected<E, std::string> decode_enum(const Json& value,
                                          std::span<const std::string_view> members) {
    const auto index = decode_unit_variant(value, members);
    if (!index)
        return std::unexpected(index.error());
    return static_cast<E>(*index);
}

// The list of file kinds: an array of "photo", "video", "audio", "document", "other" (or
// one-key objects {"photo": null}), in order, repetitions kept; an empty array is accepted.
std::expected<std::vector<FileKind>, std::string> deserialize_kinds(const Json& value);

template <typename T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static std::expected<std::string, std::string> decode(const Json& v) {
        if (!v.is_string())
            return std::unexpected(json_type_error(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct ArgDecoder<bool> {
    static std::expected<bool, std::string> decode(const Json& v) {
        if (!v.is_boolean())
            return std::unexpected(json_type_error(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct ArgDecoder<std::uint64_t> {
    static std::expected<std::uint64_t, std::string> decode(const Json& v);
};

template <>
struct ArgDecoder<Settings> {
    static std::expected<Settings, std::string> decode(const Json& v);
};

template <>
struct ArgDecoder<std::vector<FileKind>> {
    static std::expected<std::vector<FileKind>, std::string> decode(const Json& v) {
        return deserialize_kinds(v);
    }
};

template <typename T>
struct ArgDecoder<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> decode(const Json& v) {
        if (!v.is_array())
            return std::unexpected(json_type_error(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto decoded = ArgDecoder<T>::decode(item);
            if (!decoded)
                return std::unexpected(decoded.error());
            out.push_back(std::move(*decoded));
        }
        return out;
    }
};

// The argument error for `key` of the request's command with the given cause.
ArgError argument_error(const CommandRequest& request, std::string_view key,
                        std::string_view cause);

// The value under `key`, or null when the arguments are not an object or lack the key.
const Json* find_argument(const CommandRequest& request, std::string_view key);

template <typename T>
std::expected<T, ArgError> required_arg(const CommandRequest& request, std::string_view key) {
    if (request.bytes_payload)
        return std::unexpected(argument_error(request, key,
                                              "command " + request.name +
                                                  " expected a value for key " + std::string(key) +
                                                  " but the IPC call used a bytes payload"));
    const Json* value = find_argument(request, key);
    if (!value)
        return std::unexpected(argument_error(
            request, key, "command " + request.name + " missing required key " + std::string(key)));
    auto decoded = ArgDecoder<T>::decode(*value);
    if (!decoded)
        return std::unexpected(argument_error(request, key, decoded.error()));
    return std::move(*decoded);
}

template <typename T>
std::expected<std::optional<T>, ArgError> optional_arg(const CommandRequest& request,
                                                       std::string_view key) {
    if (request.bytes_payload)
        return std::unexpected(argument_error(request, key,
                                              "command " + request.name +
                                                  " expected a value for key " + std::string(key) +
                                                  " but the IPC call used a bytes payload"));
    const Json* value = find_argument(request, key);
    if (!value || value->is_null())
        return std::optional<T>{};
    auto decoded = ArgDecoder<T>::decode(*value);
    if (!decoded)
        return std::unexpected(argument_error(request, key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
}

// The chosen files and the destination folder of a copy from a device or a drive: the "ids"
// (a list of texts) and "destination" (a text) arguments, read in that order.
struct SelectionArgs {
    std::vector<std::string> ids;
    std::string destination;
};

// The two arguments, or nothing with the first argument error already answered; a destination
// that is not an absolute path is an argument error.
std::optional<SelectionArgs> selection_args(CommandRequest& request);

}  // namespace qvx::shell
