/*
 * Looks for a capture time in the file's content, with the extension alone choosing between the
 * movie header and EXIF; each step that fails ends in no date.
 */
#include "app/external/drive_capture.hpp"

#include "qvx-core/metadata/capture.hpp"
#include "qvx-core/metadata/exif_date.hpp"
#include "qvx-core/metadata/file_source.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

std::optional<DateTime> read_drive_capture_date(const std::filesystem::path& path) {
    const std::string name = unicode::lossy_utf8(path.filename().native());
    if (name.empty())
        return std::nullopt;
    std::optional<metadata::FileSource> file = metadata::FileSource::open(path);
    if (!file)
        return std::nullopt;
    // A video returns here with or without a date and never falls through to EXIF.
    if (is_video_extension(unicode::to_lower(extension_of(name))))
        return metadata::movie_header_time(*file);
    if (!file->fill_prefix(metadata::kHeadBytes))
        return std::nullopt;
    const std::optional<metadata::ExifDateFields> fields = metadata::read_exif_fields(*file);
    if (!fields)
        return std::nullopt;
    const std::vector<metadata::DateCandidate> candidates = metadata::date_candidates(*fields);
    if (candidates.empty())
        return std::nullopt;
    // The first candidate wins, and the empty check above is what makes front() valid.
    return DateTime::from_unix(candidates.front().wall_seconds);
}

}  // namespace qvx::external
