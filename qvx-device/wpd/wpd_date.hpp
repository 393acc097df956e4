// Dates and format codes as the portable-device properties carry them. An automation date is
// wall-clock time of the computer's time zone and is turned into UTC; a file time is UTC
// already. Only instants strictly after 1970-01-01T00:00:00Z are kept. Safe from any thread
// (the local-time conversion reads the process's time zone).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/portable_devices/portable_devices.hpp"
#include "qvx-core/date_time.hpp"

namespace qvx::device {

// Turns wall-clock seconds since 1970-01-01 (as read on a local clock) into UTC seconds, or
// absent when the local time cannot be converted.
using LocalToUtc = std::function<std::optional<std::int64_t>(std::int64_t wall_seconds)>;

// The conversion in the process's time zone (mktime).
LocalToUtc system_local_to_utc();

// The instant a date property holds: an automation date that is finite and above 0, rounded
// to the second, taken as local wall-clock time; a file time as UTC; anything else, a missing
// value, or an instant not after 1970-01-01T00:00:00Z is absent.
std::optional<DateTime> read_wpd_date(const pd::PropertyValues& values, pd::PropertyKey key,
                                      const LocalToUtc& local_to_utc);

// The object-format code of a format identifier: the upper 16 bits of its first group, when
// the rest has the layout shared by all format identifiers; absent otherwise.
std::optional<std::uint16_t> format_code(const pd::Result<pd::Guid>& guid);

}  // namespace qvx::device
