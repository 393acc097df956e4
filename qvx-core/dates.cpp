/*
 * Finds a file's date from its content first and from its file system times when the content gives
 * none. The extension picks the movie header or the EXIF fields; an EXIF wall time becomes a UTC
 * instant through its own offset, the caller's fixed offset or the local zone, in that order.
 * Failures along the way come back as an absent date, which lets the next source be tried.
 */
#include "qvx-core/dates.hpp"

#include <algorithm>
#include <vector>

#include "platform/fs.hpp"
#include "qvx-core/metadata/capture.hpp"
#include "qvx-core/metadata/exif_date.hpp"
#include "qvx-core/metadata/file_source.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

// An offset out of range becomes 0, which means UTC, and not absent, which would mean the local
// zone: 90000 gives 0, 3600 stays.
FixedOffset normalised(FixedOffset offset) {
    if (offset && (*offset >= 86400 || *offset <= -86400))
        return 0;
    return offset;
}

bool has_video_extension(const std::filesystem::path& name) {
    // Nearly every camera name is ASCII, whose full lower-casing is the ASCII one; the Unicode
    // path costs more than reading the date.
    const std::string_view ext = extension_of(name.native());
    // A set high bit marks a byte outside ASCII. An empty extension passes this test too.
    if (std::all_of(ext.begin(), ext.end(), [](char c) { return (c & 0x80) == 0; }))
        return is_video_extension(unicode::to_lower(ext));
    const std::string text = unicode::lossy_utf8(name.native());
    return is_video_extension(unicode::to_lower(extension_of(text)));
}

}  // namespace

std::optional<std::int32_t> parse_offset(std::string_view trimmed) {
    return metadata::parse_offset(trimmed);
}

std::optional<DateTime> read_movie_date(const std::filesystem::path& path,
                                        metadata::ReadStats* stats) {
    std::optional<metadata::FileSource> file = metadata::FileSource::open(path);
    if (!file)
        return std::nullopt;
    std::optional<DateTime> date = metadata::movie_header_time(*file);
    // Copied after the read so that its work is counted; a file that cannot be opened leaves
    // `stats` untouched.
    if (stats)
        *stats = file->stats();
    return date;
}

std::optional<DateTime> read_exif_date(const std::filesystem::path& path, FixedOffset fixed_offset,
                                       metadata::ReadStats* stats) {
    // Declared outside the block so that the fields outlive the open file.
    std::optional<metadata::ExifDateFields> fields;
    {
        std::optional<metadata::FileSource> file = metadata::FileSource::open(path);
        if (!file)
            return std::nullopt;
        if (file->fill_prefix(metadata::kHeadBytes))
            fields = metadata::read_exif_fields(*file);
        if (stats)
            *stats = file->stats();
    }  // the file is closed before the fields are looked at
    if (!fields)
        return std::nullopt;
    const FixedOffset fixed = normalised(fixed_offset);
    // A candidate with an offset, or any candidate when a fixed offset is given, answers at once:
    // 12:00:00 with offset 3600 gives 11:00:00 UTC. Only a local time that cannot be resolved
    // moves on to the next candidate.
    for (const metadata::DateCandidate& c : metadata::date_candidates(*fields)) {
        if (c.offset)
            return DateTime::from_unix(c.wall_seconds - *c.offset);
        if (fixed)
            return DateTime::from_unix(c.wall_seconds - *fixed);
        if (const std::optional<std::int64_t> instant = resolve_local_time(c.wall_seconds))
            return DateTime::from_unix(*instant);
    }
    return std::nullopt;
}

std::optional<DateTime> read_file_times_date(const std::filesystem::path& path) {
    const fs::Result<fs::FileStat> st = fs::stat(path, true);
    if (!st)
        return std::nullopt;
    const std::optional<std::int64_t> created = st->times.created_ns;
    const std::int64_t modified = st->times.modified_ns;
    // A creation time later than the modification time is passed over, as with a copy that kept
    // its old modification time.
    if (created && *created <= modified)
        return DateTime::from_unix_ns(*created);
    return DateTime::from_unix_ns(modified);
}

std::optional<DateTime> read_capture_date(const std::filesystem::path& path,
                                          FixedOffset fixed_offset) {
    const std::filesystem::path name = path.filename();
    // A path ending in a slash has no file name, so its content is not looked at.
    if (!name.empty()) {
        const std::optional<DateTime> content =
            has_video_extension(name) ? read_movie_date(path) : read_exif_date(path, fixed_offset);
        if (content)
            return content;
    }
    return read_file_times_date(path);
}

}  // namespace qvx
