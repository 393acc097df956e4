// From EXIF date fields to date candidates: the field texts are trimmed, the date text read
// as "%Y:%m:%d %H:%M:%S" and the offset text as "+HH:MM", "+HHMM", "+HH" or "Z". What is left
// for the caller is the time zone: a candidate without an offset is a wall time that the
// caller places in a fixed offset or the local zone. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvx-core/metadata/tiff.hpp"

namespace qvx::metadata {

// `bytes` read as UTF-8 (invalid sequences become U+FFFD) without the Unicode white space
// and control characters (U+0000-U+001F, U+007F-U+009F) at both ends.
std::string trim_field(std::string_view bytes);

// A trimmed EXIF date text as a wall time, in seconds since 1970-01-01 00:00:00 of that
// wall clock. The whole text must be "YYYY:MM:DD HH:MM:SS" (month, day, hour, minute and
// second may have one digit) and name a real date and time; otherwise absent.
std::optional<std::int64_t> parse_exif_date(std::string_view trimmed);

// A trimmed EXIF offset text in seconds east of UTC: "Z" is 0; otherwise a sign followed by
// HH, HHMM or HH:MM with hours up to 23 and minutes up to 59. Anything else is absent.
std::optional<std::int32_t> parse_offset(std::string_view trimmed);

// One date of the EXIF fields: the wall time, and the offset its offset field gave, if any.
struct DateCandidate {
    std::int64_t wall_seconds = 0;
    std::optional<std::int32_t> offset;
    bool operator==(const DateCandidate&) const = default;
};

// The usable dates of the fields in the order they are tried: DateTimeOriginal with
// OffsetTimeOriginal, then DateTimeDigitized with OffsetTimeDigitized. A pair whose date text
// is missing or does not parse gives no candidate.
std::vector<DateCandidate> date_candidates(const ExifDateFields& fields);

}  // namespace qvx::metadata
