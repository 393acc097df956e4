// Capture dates and the name stamp. The stamp renders an instant as "%Y%m%d_%H%M%S" in the
// computer's local time zone or in a fixed offset. Pure functions (they read the process's time
// zone), safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qvx-core/date_time.hpp"

namespace qvx {

// Seconds east of UTC; absent means the computer's local time zone.
using FixedOffset = std::optional<std::int32_t>;

// The stamp "%Y%m%d_%H%M%S" of `utc` as wall time: `utc` plus the fixed offset (an offset of
// 86400 seconds or more in magnitude counts as 0), or plus the local zone's offset at `utc`.
std::string format_stamp(FixedOffset fixed_offset, const DateTime& utc);

}  // namespace qvx
