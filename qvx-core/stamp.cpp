/*
 * Turns a UTC instant into a YYYYMMDD_HHMMSS stamp by adding an offset to its seconds, then
 * splitting the shifted value as if it were UTC.
 */
#include <ctime>

#include <fmt/format.h>

#include "qvx-core/dates.hpp"

namespace qvx {

std::string format_stamp(FixedOffset fixed_offset, const DateTime& utc) {
    std::int64_t wall = utc.unix_seconds();
    if (fixed_offset) {
        const std::int32_t off = *fixed_offset;
        wall += (off >= 86400 || off <= -86400) ? 0 : off;
    } else {
        const std::time_t t = static_cast<std::time_t>(utc.unix_seconds());
        std::tm local{};
        // The system zone's offset is taken at this very instant, so daylight saving counts; if
        // the lookup fails, UTC stands.
        if (::localtime_r(&t, &local) != nullptr)
            wall += local.tm_gmtoff;
    }
    const DateTime w = DateTime::from_unix(wall);
    const auto ymd = w.date();
    const int secs = w.seconds;
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       secs / 3600, (secs / 60) % 60, secs % 60);
}

}  // namespace qvx
