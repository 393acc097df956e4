// The capture time of a file on a drive, as the drive listing shows it and sorts copies by
// date: the wall-clock time the camera wrote, with no time zone attached. Photos give their
// EXIF DateTimeOriginal (else DateTimeDigitized) exactly as written, whatever offset field
// stands beside it; videos (by extension) give the creation time of their movie header, which
// the format keeps in UTC. A file without such a date in its content has none: the file's own
// times never stand in. Reads only the header bytes a date needs; never fails. Any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "qvx-core/date_time.hpp"

namespace qvx::external {

// The date and time fields (held in a `DateTime` as if they were UTC), or none.
std::optional<DateTime> read_drive_capture_date(const std::filesystem::path& path);

}  // namespace qvx::external
