// Capture dates and the name stamp. `read_capture_date` finds the moment a file was taken:
// the movie-header creation time for videos, the EXIF date fields for everything else (JPEG,
// PNG, WebP, HEIF, TIFF-based raw files and Canon CR3), and otherwise the earlier of the
// file's creation and modification times. The stamp renders an instant as "%Y%m%d_%H%M%S" in
// the computer's local time zone or in a fixed offset. Every function holds no state and may
// run on several threads at once (they read the process's time zone, which nothing here
// changes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qvx-core/date_time.hpp"

namespace qvx {

namespace metadata {
struct ReadStats;
}

// Seconds east of UTC; absent means the computer's local time zone.
using FixedOffset = std::optional<std::int32_t>;

// The stamp "%Y%m%d_%H%M%S" of `utc` as wall time: `utc` plus the fixed offset (an offset of
// 86400 seconds or more in magnitude counts as 0), or plus the local zone's offset at `utc`.
std::string format_stamp(FixedOffset fixed_offset, const DateTime& utc);

// The capture time of the file at `path` in UTC. The lower-cased extension chooses the
// content path: a video extension reads the movie header, anything else the EXIF fields (an
// EXIF time without an offset field is placed in `fixed_offset`, or in the local zone when
// absent). Without a date from the content: the earlier of the creation and modification
// times (creation when equal), either one when only one is known, else absent. Never fails.
std::optional<DateTime> read_capture_date(const std::filesystem::path& path,
                                          FixedOffset fixed_offset);

// The capture time from the file's EXIF date fields alone: DateTimeOriginal with
// OffsetTimeOriginal, then DateTimeDigitized with OffsetTimeDigitized; the first pair that
// gives an instant wins. Absent when the file cannot be read or has no usable pair. With
// `stats`, what the file system was asked for is stored there (for benchmarks).
std::optional<DateTime> read_exif_date(const std::filesystem::path& path, FixedOffset fixed_offset,
                                       metadata::ReadStats* stats = nullptr);

// The creation time of the movie header (mvhd in moov) of an ISO base media file, or absent.
std::optional<DateTime> read_movie_date(const std::filesystem::path& path,
                                        metadata::ReadStats* stats = nullptr);

// The earlier of the file's creation and modification times (see read_capture_date).
std::optional<DateTime> read_file_times_date(const std::filesystem::path& path);

// A trimmed EXIF offset text ("+09:00", "+0900", "+09", "Z") in seconds east of UTC.
std::optional<std::int32_t> parse_offset(std::string_view trimmed);

// The instant (seconds since 1970-01-01 UTC) at which the local wall clock shows
// `wall_seconds` (seconds since 1970-01-01 00:00:00 of the wall clock). A wall time that
// occurs twice takes the earlier instant; one skipped by a forward jump of the clock is
// resolved one hour later and moved back one hour; absent when that fails too.
std::optional<std::int64_t> resolve_local_time(std::int64_t wall_seconds);

}  // namespace qvx
