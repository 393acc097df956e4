/*
 * Turns a DateTime into RFC 3339 text and back, holding no state between calls. The parser checks
 * the fixed 19-character date and time first, then walks one position through an optional fraction
 * and the offset, and refuses text left over after them. Failure at any stage gives an empty
 * optional, not an exception.
 */
#include "qvx-core/rfc3339.hpp"

#include <fmt/format.h>

#include <chrono>

namespace qvx {

namespace {

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // The offset branch may ask for positions past the end, so the bounds are tested before a
    // character is read.
    if (pos + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string format_rfc3339_utc(const DateTime& utc) {
    const std::chrono::year_month_day ymd = utc.date();
    const int h = utc.seconds / 3600, m = utc.seconds / 60 % 60, s = utc.seconds % 60;
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h, m, s);
    if (utc.nanos != 0) {
        // The widest unit that divides evenly wins: 120'000'000 ns gives ".120", while 1'500 ns
        // needs nine digits, ".000001500".
        if (utc.nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", utc.nanos / 1'000'000);
        else if (utc.nanos % 1'000 == 0)
            out += fmt::format(".{:06}", utc.nanos / 1'000);
        else
            out += fmt::format(".{:09}", utc.nanos);
    }
    out += 'Z';
    return out;
}

std::optional<DateTime> parse_rfc3339(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS is 19 characters.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
        t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(*year),
                                          std::chrono::month(static_cast<unsigned>(*month)),
                                          std::chrono::day(static_cast<unsigned>(*day))};
    // Catches days the digit checks let through, such as 2023-02-30.
    if (!ymd.ok())
        return std::nullopt;

    // The size check above demands 20 characters, so t[19] exists.
    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (t[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        // For ".12" this adds 1 * 100'000'000 and 2 * 10'000'000. After nine digits the scale is
        // 0, so further digits are consumed but add nothing: the fraction is cut, not rounded.
        std::uint32_t scale = 100'000'000;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            nanos += static_cast<std::uint32_t>(t[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    if (pos >= t.size())
        return std::nullopt;
    int offset_seconds = 0;
    if (t[pos] == 'Z' || t[pos] == 'z') {
        ++pos;
    } else if (t[pos] == '+' || t[pos] == '-') {
        const auto oh = digits(t, pos + 1, 2), om = digits(t, pos + 4, 2);
        if (!oh || !om || pos + 3 >= t.size() || t[pos + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        offset_seconds = (*oh * 3600 + *om * 60) * (t[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size())
        return std::nullopt;

    const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
    const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + *second;
    // The offset is subtracted to reach UTC: 01:00 at +02:00 is 23:00 of the day before.
    return DateTime::from_unix(local - offset_seconds, nanos);
}

}  // namespace qvx
