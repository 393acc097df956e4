/*
 * Checks the request in a fixed order: a bytes payload, an absent or null argument, a value that
 * is not an object, then each entry in turn. The first failure ends the reading, so a caller gets
 * a full map or an error but not a partial map.
 */
#include "app/external/resolutions_arg.hpp"

#include <array>

namespace qvx::external {

std::expected<Resolution, std::string> deserialize_resolution_value(const host::Json& value) {
    // The position in this list becomes the enum value by a plain cast, "keepBoth" giving 2, so
    // the order must follow that of `Resolution`.
    static constexpr std::array<std::string_view, 3> kNames{"keepExisting", "keepIncoming",
                                                            "keepBoth"};
    auto index = shell::decode_unit_variant(value, kNames);
    if (!index)
        return std::unexpected(index.error());
    return static_cast<Resolution>(*index);
}

std::expected<std::optional<Resolutions>, shell::ArgError> deserialize_resolutions(
    const host::CommandRequest& request) {
    if (request.bytes_payload)
        return std::unexpected(shell::argument_error(
            request, "resolutions",
            "command " + request.name +
                " expected a value for key resolutions but the IPC call used a bytes payload"));
    const host::Json* found = shell::find_argument(request, "resolutions");
    // An empty object differs from null: it goes on to give a map with no entries.
    if (!found || found->is_null())
        return std::optional<Resolutions>{};
    const host::Json& value = *found;
    if (!value.is_object())
        return std::unexpected(
            shell::argument_error(request, "resolutions", shell::json_type_error(value, "a map")));
    Resolutions out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto resolution = deserialize_resolution_value(it.value());
        if (!resolution)
            return std::unexpected(
                shell::argument_error(request, "resolutions", resolution.error()));
        out.insert_or_assign(it.key(), *resolution);
    }
    return std::optional<Resolutions>(std::move(out));
}

}  // namespace qvx::external
