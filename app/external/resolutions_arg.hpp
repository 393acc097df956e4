// Reading the optional `resolutions` argument of a copy start: a JSON object from item id to
// the answer to its name clash, "keepExisting", "keepIncoming" or "keepBoth" (or a one-key
// object such as {"keepBoth": null}). Absent or null gives no map; any other form refuses the
// whole command with the plain argument error. Pure functions; any thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "app/shell/args.hpp"
#include "qvx-core/plan.hpp"

namespace qvx::external {

using Resolutions = std::map<std::string, Resolution, std::less<>>;

// One answer from its JSON value; the error is the reader's reason text.
std::expected<Resolution, std::string> deserialize_resolution_value(const host::Json& value);

// The argument "resolutions" of the request.
std::expected<std::optional<Resolutions>, shell::ArgError> deserialize_resolutions(
    const host::CommandRequest& request);

}  // namespace qvx::external
