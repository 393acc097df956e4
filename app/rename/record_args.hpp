// Reading a two-field record argument the way the command arguments are read everywhere: as
// an object with the two keys (other keys ignored) or as a two-element array in field order,
// with the JSON reader's error texts. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/args.hpp"

namespace qvx::folder_rename {

// The values of the fields `first` and `second`. Errors: "invalid type: {value}, expected
// {expected}" for anything but an object or array, "invalid length {n}, expected {expected}
// with 2 elements" for an array of another length, "missing field `{name}`" for an absent key.
// (`expected` reads like "struct ResolutionArg".)
std::expected<std::pair<const host::Json*, const host::Json*>, std::string> record_fields(
    const host::Json& value, std::string_view expected, std::string_view first,
    std::string_view second);

}  // namespace qvx::folder_rename
