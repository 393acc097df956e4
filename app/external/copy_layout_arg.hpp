// Reading the `layout` argument of the copy check and the copy start into an
// `ExternalCopyLayout`, and one `OrganizationMode` from a JSON value. The accepted forms:
// {"type": "flat"}, {"type": "mirrorSource"}, {"type": "byDate", "organization": mode} (other
// keys ignored; a name may also be a one-key object {"flat": null}), or the two-element array
// ["byDate", mode]. Anything else is refused with the JSON reader's words, which the command
// sends as its plain argument error. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>

#include "app/shell/args.hpp"
#include "qvx-core/external.hpp"
#include "qvx-core/organization.hpp"

namespace qvx::external {

// One of the seven mode names, as a text or a one-key object with a null value.
std::expected<OrganizationMode, std::string> deserialize_organization_value(const host::Json& v);

// The layout from its JSON value; the error is the reason text alone.
std::expected<ExternalCopyLayout, std::string> read_external_copy_layout(const host::Json& v);

// The argument "layout" of the request; the error is the whole argument error text.
std::expected<ExternalCopyLayout, shell::ArgError> deserialize_external_copy_layout(
    const host::CommandRequest& request);

}  // namespace qvx::external
