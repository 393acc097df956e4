// The byte-level core of the capture-date reader: from the bytes of one file to its EXIF date
// fields or its movie-header time. It chooses the file's path by its first bytes (Canon CR3,
// a TIFF-style header, or an image container), reads only the headers and blocks a date needs,
// and answers "nothing" for every failure. No time zone is involved here (see dates.hpp).
// Pure functions over a ByteSource; free of <expected> so that the fuzz target builds with
// clang.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "qvx-core/date_time.hpp"
#include "qvx-core/metadata/byte_source.hpp"
#include "qvx-core/metadata/tiff.hpp"

namespace qvx::metadata {

// The first bytes of a file that decide its path.
inline constexpr std::size_t kHeadBytes = 8192;
// A TIFF-based file is parsed from its first MiB, and when that fails on a full MiB, from its
// first 64 MiB. A CR3 EXIF block is parsed from its first MiB.
inline constexpr std::uint64_t kTiffFirstLimit = 0x100000;
inline constexpr std::uint64_t kTiffSecondLimit = 0x4000000;
inline constexpr std::uint64_t kCr3ExifLimit = 0x100000;
// Movie-header times count seconds from 1904-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kMovieEpochOffset = 2082844800;

enum class ExifPath { cr3, tiff, container };

// The path of a file by its first bytes: "ftypcrx " at 4-11 is CR3; II*\0, IIRO, IIRS, IIU\0,
// MM\0* or MMOR at 0-3 is TIFF; anything else is an image container.
ExifPath choose_exif_path(std::span<const std::uint8_t> head);

// The EXIF date fields of the file in `src`, or nullopt when it has no readable EXIF block.
// Reads the first kHeadBytes itself.
std::optional<ExifDateFields> read_exif_fields(ByteSource& src);

// The creation time in the movie header (mvhd inside moov) as UTC, or nullopt when there is
// none, it is 1970-01-01 00:00:00 or earlier, or it lies past the dates the engine represents.
std::optional<DateTime> movie_header_time(ByteSource& src);

// The whole content reading of one file held in memory, for the fuzz target and tests: the
// movie header for a video, else the first EXIF date with `fixed_offset` (seconds east of UTC)
// standing in for a missing offset.
std::optional<DateTime> capture_date_from_bytes(std::span<const std::uint8_t> bytes, bool video,
                                                std::int32_t fixed_offset);

}  // namespace qvx::metadata
