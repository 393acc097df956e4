// The history file's date-times, as the engine writes them (see qvx-core/rfc3339.hpp).
#pragma once

#include "qvx-core/rfc3339.hpp"

namespace qvx::shell {
using qvx::format_rfc3339_utc;
using qvx::parse_rfc3339;
}  // namespace qvx::shell
