/*
 * Turns date properties into UTC instants and reads the format code out of a format identifier. An
 * automation date becomes wall-clock seconds since 1970 and goes through the given converter,
 * while a file time only has its epoch moved. Values outside the accepted range come back absent,
 * not as errors.
 */
#include "qvx-device/wpd/wpd_date.hpp"

#include <cmath>
#include <ctime>

namespace qvx::device {
namespace {

// Days from 1899-12-30 (day 0 of automation dates) to 1970-01-01.
constexpr std::int64_t kOleEpochOffsetDays = 25569;
// Automation dates stop at the end of year 9999 (day 2,958,465 is 9999-12-31).
constexpr double kOleLastDay = 2958466.0;
// 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

}  // namespace

LocalToUtc system_local_to_utc() {
    return [](std::int64_t wall) -> std::optional<std::int64_t> {
        const auto t = static_cast<std::time_t>(wall);
        std::tm tm{};
        if (!gmtime_r(&t, &tm))
            return std::nullopt;
        // A negative flag lets mktime work out daylight saving; the 0 left by gmtime_r would claim
        // standard time and shift summer dates.
        tm.tm_isdst = -1;
        const std::time_t utc = std::mktime(&tm);
        // The value -1 is also the real second before the epoch, which read_wpd_date would drop
        // anyway.
        if (utc == static_cast<std::time_t>(-1))
            return std::nullopt;
        return static_cast<std::int64_t>(utc);
    };
}

std::optional<DateTime> read_wpd_date(const pd::PropertyValues& values, pd::PropertyKey key,
                                      const LocalToUtc& local_to_utc) {
    auto value = values.get_value(key);
    if (!value)
        return std::nullopt;
    if (const auto* ole = std::get_if<pd::OleDate>(&*value)) {
        if (!std::isfinite(ole->days) || ole->days <= 0 || ole->days >= kOleLastDay)
            return std::nullopt;
        const auto seconds = static_cast<std::int64_t>(std::llround(ole->days * 86400.0));
        // Day 25569 plus 10.5 seconds rounds to 2209161611; less 2209161600 that is wall second
        // 11.
        const std::int64_t wall = seconds - kOleEpochOffsetDays * 86400;
        const auto utc = local_to_utc ? local_to_utc(wall) : std::optional<std::int64_t>(wall);
        if (!utc || *utc <= 0)
            return std::nullopt;
        return DateTime::from_unix(*utc);
    }
    if (const auto* ft = std::get_if<pd::FileTime>(&*value)) {
        if (ft->ticks <= kFileTimeUnixEpoch)
            return std::nullopt;
        const std::uint64_t since = ft->ticks - kFileTimeUnixEpoch;
        return DateTime::from_unix(static_cast<std::int64_t>(since / 10'000'000),
                                   static_cast<std::uint32_t>(since % 10'000'000) * 100);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> format_code(const pd::Result<pd::Guid>& guid) {
    if (!guid)
        return std::nullopt;
    const pd::Guid shape = pd::format_guid(0);
    // The code sits in data1 alone, so the other three groups must equal those of any format
    // identifier.
    if (guid->data2 != shape.data2 || guid->data3 != shape.data3 || guid->data4 != shape.data4)
        return std::nullopt;
    return static_cast<std::uint16_t>(guid->data1 >> 16);
}

}  // namespace qvx::device
