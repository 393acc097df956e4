// An instant as the engine passes it around: a proleptic Gregorian date (days since
// 1970-01-01), the seconds of the day and the nanoseconds. UTC unless a caller says otherwise.
// Plain value; ordered by date, then seconds, then nanoseconds.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

namespace qvx {

struct DateTime {
    std::int64_t days = 0;     // days since 1970-01-01, negative before
    std::int32_t seconds = 0;  // seconds of the day, 0..86399
    std::uint32_t nanos = 0;   // 0..999'999'999

    auto operator<=>(const DateTime&) const = default;

    // The instant `secs` seconds (and `nanos`) after 1970-01-01 00:00:00.
    static constexpr DateTime from_unix(std::int64_t secs, std::uint32_t nanos = 0) {
        std::int64_t d = secs / 86400;
        std::int64_t s = secs % 86400;
        if (s < 0) {
            s += 86400;
            d -= 1;
        }
        return DateTime{d, static_cast<std::int32_t>(s), nanos};
    }

    // The instant `ns` nanoseconds after 1970-01-01 00:00:00.
    static constexpr DateTime from_unix_ns(std::int64_t ns) {
        std::int64_t secs = ns / 1'000'000'000;
        std::int64_t rest = ns % 1'000'000'000;
        if (rest < 0) {
            rest += 1'000'000'000;
            secs -= 1;
        }
        return from_unix(secs, static_cast<std::uint32_t>(rest));
    }

    constexpr std::int64_t unix_seconds() const { return days * 86400 + seconds; }

    // The calendar date of the instant.
    constexpr std::chrono::year_month_day date() const {
        return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{days}}};
    }
};

}  // namespace qvx
