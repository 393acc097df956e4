/*
 * Turns one JSON argument into pointers to its two field values: the array form is tried first,
 * then anything but an object is refused, then the keys are looked up.
 */
#include "app/rename/record_args.hpp"

#include <fmt/format.h>

namespace qvx::folder_rename {

// Nothing is copied: both pointers lead into `value`, which must outlive them unchanged.
std::expected<std::pair<const host::Json*, const host::Json*>, std::string> record_fields(
    const host::Json& value, std::string_view expected, std::string_view first,
    std::string_view second) {
    if (value.is_array()) {
        if (value.size() != 2)
            return std::unexpected(fmt::format("invalid length {}, expected {} with 2 elements",
                                               value.size(), expected));
        return std::pair(&value[0], &value[1]);
    }
    if (!value.is_object())
        return std::unexpected(shell::json_type_error(value, expected));
    // With both keys absent, the error names just `first`.
    const auto a = value.find(std::string(first));
    if (a == value.end())
        return std::unexpected(fmt::format("missing field `{}`", first));
    const auto b = value.find(std::string(second));
    if (b == value.end())
        return std::unexpected(fmt::format("missing field `{}`", second));
    return std::pair(&*a, &*b);
}

}  // namespace qvx::folder_rename
