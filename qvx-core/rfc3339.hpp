// Date-times as the history file writes them: RFC 3339 in UTC with the suffix "Z" and a
// fraction of 3, 6 or 9 digits (the shortest that is exact; none for a whole second), read
// back from any RFC 3339 text with any offset. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qvx-core/date_time.hpp"

namespace qvx {

// "2025-03-14T12:05:07.123Z". Years outside 0000..9999 are written with more digits or a sign.
std::string format_rfc3339_utc(const DateTime& utc);

// The UTC instant of "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("T" and "Z" in either
// case; a fraction of any length, read to the nanosecond); absent for anything else.
std::optional<DateTime> parse_rfc3339(std::string_view text);

}  // namespace qvx
