/*
 * Turns a JSON value into an `ExternalCopyLayout`, or into a text about the first thing found
 * wrong. The request-level function picks out the argument and wraps the reason; the reader below
 * it splits the object and array forms, which meet again in `with_content`. Names are looked up in
 * tables whose positions are cast straight to enum values. Checks stop at the first failure, so
 * their order decides which message a value with several faults gets.
 */
#include "app/external/copy_layout_arg.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

namespace qvx::external {

namespace {

using Json = host::Json;

// The position found here is cast to `ExternalCopyLayout::Type`, so the order must match the
// enumerators: "byDate" at 2 has to be `by_date`. Error texts list the names in this order too.
constexpr std::array<std::string_view, 3> kLayoutNames{"flat", "mirrorSource", "byDate"};
// Same order as `kLayoutNames`, since one index serves both; used only in the error for unwanted
// content.
constexpr std::array<std::string_view, 3> kVariantNames{"Flat", "MirrorSource", "ByDate"};
// Positions are cast to `OrganizationMode`: "byYearMonth" is found at 5 and becomes the enumerator
// with value 5. Reordering either side alone would silently select another mode.
constexpr std::array<std::string_view, 7> kModeNames{
    "none", "byDay", "byMonth", "byMonthDay", "byYear", "byYearMonth", "byYearMonthDay"};
constexpr std::string_view kEnumText = "adjacently tagged enum ExternalCopyLayout";

std::string unknown_variant(std::string_view name, std::span<const std::string_view> members) {
    std::string expected;
    for (std::size_t i = 0; i < members.size(); ++i)
        expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", members[i]);
    return fmt::format("unknown variant `{}`, expected one of {}", name, expected);
}

// The match is exact and case-sensitive, so "Flat" is refused although "flat" is a member.
std::expected<std::size_t, std::string> member_named(std::string_view name,
                                                     std::span<const std::string_view> members) {
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i] == name)
            return i;
    return std::unexpected(unknown_variant(name, members));
}

// A unit member: a text, or an object with one key whose value is null.
std::expected<std::size_t, std::string> unit_member(const Json& v,
                                                    std::span<const std::string_view> members) {
    if (v.is_string())
        return member_named(v.get_ref<const std::string&>(), members);
    if (v.is_object()) {
        // The size is checked before `begin()` is read, because an empty object has no first key.
        if (v.size() != 1)
            return std::unexpected(
                std::string("invalid value: map, expected map with a single key"));
        const auto it = v.begin();
        auto index = member_named(it.key(), members);
        // The name is judged before its value: {"weekly": 1} is reported as an unknown variant,
        // not as a wrong type.
        if (!index)
            return index;
        if (!it.value().is_null())
            return std::unexpected(shell::json_type_error(it.value(), "unit"));
        return index;
    }
    return std::unexpected(shell::json_type_error(v, "string or map"));
}

// The layout of member `index` with its content (absent when the form has none).
std::expected<ExternalCopyLayout, std::string> with_content(std::size_t index,
                                                            const Json* content) {
    ExternalCopyLayout layout;
    layout.type = static_cast<ExternalCopyLayout::Type>(index);
    // Layouts other than by date take no content, yet an explicit null counts as none, so {"type":
    // "flat", "organization": null} passes.
    if (layout.type != ExternalCopyLayout::Type::by_date) {
        if (content && !content->is_null())
            return std::unexpected(shell::json_type_error(
                *content,
                fmt::format("unit variant ExternalCopyLayout::{}", kVariantNames[index])));
        return layout;
    }
    // A null pointer means the key is absent. A JSON null arrives as a real pointer and is refused
    // further on as a wrong type instead.
    if (!content)
        return std::unexpected(std::string("missing field `organization`"));
    auto mode = deserialize_organization_value(*content);
    if (!mode)
        return std::unexpected(mode.error());
    layout.organization = *mode;
    return layout;
}

}  // namespace

std::expected<OrganizationMode, std::string> deserialize_organization_value(const Json& v) {
    auto index = unit_member(v, kModeNames);
    if (!index)
        return std::unexpected(index.error());
    return static_cast<OrganizationMode>(*index);
}

std::expected<ExternalCopyLayout, std::string> read_external_copy_layout(const Json& v) {
    if (v.is_object()) {
        const auto type = v.find("type");
        if (type == v.end())
            return std::unexpected(std::string("missing field `type`"));
        auto index = unit_member(*type, kLayoutNames);
        if (!index)
            return std::unexpected(index.error());
        const auto organization = v.find("organization");
        // The pointer refers into `v` and is used only during this call.
        return with_content(*index, organization == v.end() ? nullptr : &*organization);
    }
    if (v.is_array()) {
        if (v.empty())
            return std::unexpected(fmt::format("invalid length 0, expected {}", kEnumText));
        // The array form is stricter than the object form: its name must be a text, so [{"flat":
        // null}, null] is refused.
        if (!v[0].is_string())
            return std::unexpected(shell::json_type_error(v[0], "variant identifier"));
        auto index = member_named(v[0].get_ref<const std::string&>(), kLayoutNames);
        if (!index)
            return std::unexpected(index.error());
        // Even "flat" needs its second element here. The name was checked first, so ["sideways"]
        // reports the unknown variant rather than the length.
        if (v.size() == 1)
            return std::unexpected(fmt::format("invalid length 1, expected {}", kEnumText));
        auto layout = with_content(*index, &v[1]);
        if (!layout)
            return layout;
        // Surplus elements are reported last: ["byDate", "weekly", 0] complains about "weekly",
        // and only a valid pair followed by more gets the length message.
        if (v.size() > 2)
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        return layout;
    }
    return std::unexpected(shell::json_type_error(v, kEnumText));
}

std::expected<ExternalCopyLayout, shell::ArgError> deserialize_external_copy_layout(
    const host::CommandRequest& request) {
    // Tested before the lookup, so a bytes payload gets its own reason instead of the one for a
    // missing key.
    if (request.bytes_payload)
        return std::unexpected(shell::argument_error(
            request, "layout",
            "command " + request.name +
                " expected a value for key layout but the IPC call used a bytes payload"));
    const Json* value = shell::find_argument(request, "layout");
    if (!value)
        return std::unexpected(shell::argument_error(
            request, "layout", "command " + request.name + " missing required key layout"));
    auto layout = read_external_copy_layout(*value);
    if (!layout)
        return std::unexpected(shell::argument_error(request, "layout", layout.error()));
    return *layout;
}

}  // namespace qvx::external
