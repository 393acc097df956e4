// Local wall times to instants through the C library's view of the time zone (GCC 12's
// <chrono> has no zone database). localtime_r gives the offset in force at an instant; a wall
// time W exists at instant t exactly when t + offset(t) == W.
#include <ctime>

#include "qvx-core/dates.hpp"

namespace qvx {

namespace {

std::optional<long> offset_at(std::int64_t instant) {
    const std::time_t t = static_cast<std::time_t>(instant);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr)
        return std::nullopt;
    return local.tm_gmtoff;
}

// The earliest instant that shows `wall` on the local clock, if any. Offsets never exceed a
// day, so the offsets in force a day either side of `wall` (read as UTC) and at it include
// every offset that can map an instant onto it (zones do not change twice within two days).
std::optional<std::int64_t> earliest_instant(std::int64_t wall) {
    std::optional<std::int64_t> best;
    for (const std::int64_t probe : {wall - 86400, wall, wall + 86400}) {
        const std::optional<long> offset = offset_at(probe);
        if (!offset)
            continue;
        const std::int64_t instant = wall - *offset;
        const std::optional<long> actual = offset_at(instant);
        if (actual && *actual == *offset && (!best || instant < *best))
            best = instant;
    }
    return best;
}

}  // namespace

std::optional<std::int64_t> resolve_local_time(std::int64_t wall_seconds) {
    if (const std::optional<std::int64_t> instant = earliest_instant(wall_seconds))
        return instant;
    // Skipped by a forward jump: take the same clock reading an hour later, then step back.
    if (const std::optional<std::int64_t> later = earliest_instant(wall_seconds + 3600))
        return *later - 3600;
    return std::nullopt;
}

}  // namespace qvx
