/*
 * Turns raw EXIF date and offset texts into wall-clock seconds, each with an optional UTC offset.
 * Both kinds of text are trimmed first, then parsed strictly, since the parsers accept no
 * surrounding space. The date parser moves one shared position through small helpers that either
 * consume input or make it give up. A bad date drops its pair, whereas a bad offset only leaves
 * the offset empty. No state outlives a call.
 */
#include "qvx-core/metadata/exif_date.hpp"

#include <chrono>

#include "qvx-core/unicode.hpp"

namespace qvx::metadata {

namespace {

// Covers NUL, so terminators and padding at the end of a field go as well as spaces.
bool is_trimmed(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || unicode::is_white_space(cp);
}

// Compares against ASCII only, so digits of other scripts are refused whatever the locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `min`..`max` digits at `pos`; advances `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
    // Greedy up to `max`, which at four digits keeps the value at 9999 or less. On failure `pos`
    // may already have moved, so callers must abandon the parse.
    int value = 0;
    std::size_t n = 0;
    while (n < max && pos < s.size() && is_digit(s[pos])) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    if (n < min)
        return std::nullopt;
    return value;
}

// Leaves `pos` in place on a mismatch.
bool literal(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

std::optional<DateCandidate> candidate(const FieldText& date, const FieldText& offset) {
    if (!date.text)
        return std::nullopt;
    const std::optional<std::int64_t> wall = parse_exif_date(trim_field(*date.text));
    if (!wall)
        return std::nullopt;
    DateCandidate out{*wall, std::nullopt};
    // An offset that fails to parse comes back empty, and the date is still kept.
    if (offset.text)
        out.offset = parse_offset(trim_field(*offset.text));
    return out;
}

}  // namespace

std::string trim_field(std::string_view bytes) {
    const std::string text = unicode::lossy_utf8(bytes);
    // The view borrows from the local `text`, so the result has to be copied out before returning.
    const std::string_view view(text);
    std::size_t begin = 0;
    while (begin < view.size()) {
        const unicode::Decoded d = unicode::decode_one(view, begin);
        if (!is_trimmed(d.cp))
            break;
        begin += d.len;
    }
    // Scan forward for the end of the last character that is kept (UTF-8 has no cheap
    // backward step that copes with every sequence).
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < view.size();) {
        const unicode::Decoded d = unicode::decode_one(view, pos);
        pos += d.len;
        // Interior white space is kept because a later kept character moves `end` past it; for "a
        // b" it goes from 1 to 3.
        if (!is_trimmed(d.cp))
            end = pos;
    }
    return std::string(view.substr(begin, end - begin));
}

std::optional<std::int64_t> parse_exif_date(std::string_view s) {
    std::size_t pos = 0;
    const auto year = digits(s, pos, 4, 4);
    if (!year || !literal(s, pos, ':'))
        return std::nullopt;
    const auto month = digits(s, pos, 1, 2);
    if (!month || !literal(s, pos, ':'))
        return std::nullopt;
    const auto day = digits(s, pos, 1, 2);
    if (!day || !literal(s, pos, ' '))
        return std::nullopt;
    const auto hour = digits(s, pos, 1, 2);
    if (!hour || !literal(s, pos, ':'))
        return std::nullopt;
    const auto minute = digits(s, pos, 1, 2);
    if (!minute || !literal(s, pos, ':'))
        return std::nullopt;
    const auto second = digits(s, pos, 1, 2);
    // Anything left over, such as fractional seconds or an appended offset, rejects the whole
    // text.
    if (!second || pos != s.size())
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{*year},
                                          std::chrono::month{static_cast<unsigned>(*month)},
                                          std::chrono::day{static_cast<unsigned>(*day)}};
    // Catches month 0 and 29 February in common years before the conversion below, which needs a
    // valid date. A leap second (60) is refused too.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const std::int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count();
    // Days before 1970 are negative: 1969:12:31 23:59:59 gives -86400 + 86399 = -1.
    return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<std::int32_t> parse_offset(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    if (s == "Z")
        return 0;
    int sign = 0;
    if (s[0] == '+')
        sign = 1;
    else if (s[0] == '-')
        sign = -1;
    else
        return std::nullopt;
    // Only "+HH:MM" may hold a colon; every other character after the sign is a digit.
    const bool colon_form = s.size() == 6 && s[3] == ':';
    // Dropping the colon lets "+09:00" and "+0900" share the code below.
    std::string digits_only;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (colon_form && i == 3)
            continue;
        if (!is_digit(s[i]))
            return std::nullopt;
        digits_only.push_back(s[i]);
    }
    int hours = 0;
    int minutes = 0;
    if (digits_only.size() == 2) {
        hours = (digits_only[0] - '0') * 10 + (digits_only[1] - '0');
    } else if (digits_only.size() == 4) {
        hours = (digits_only[0] - '0') * 10 + (digits_only[1] - '0');
        minutes = (digits_only[2] - '0') * 10 + (digits_only[3] - '0');
    } else {
        // One or three digits would be ambiguous, so "+090" is absent.
        return std::nullopt;
    }
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    // The sign covers the minutes too: "-0330" gives -(10800 + 1800) = -12600.
    return sign * (hours * 3600 + minutes * 60);
}

std::vector<DateCandidate> date_candidates(const ExifDateFields& fields) {
    std::vector<DateCandidate> out;
    // Equal dates are not merged, so both pairs can yield the same wall time.
    if (auto c = candidate(fields.date_time_original, fields.offset_time_original))
        out.push_back(*c);
    if (auto c = candidate(fields.date_time_digitized, fields.offset_time_digitized))
        out.push_back(*c);
    return out;
}

}  // namespace qvx::metadata
