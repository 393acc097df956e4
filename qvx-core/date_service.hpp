// The per-file date service that the folder scan receives from the scan job. The job's
// implementation counts progress, emits its phase events and answers "no date" at once once the
// job is cancelled; the scan only asks. The scan calls it from its own thread, one file at a
// time, and keeps no reference after it returns.
#pragma once

#include <filesystem>
#include <optional>

#include "qvx-core/date_time.hpp"

namespace qvx {

class DateService {
  public:
    virtual ~DateService() = default;
    // The date a file is named after (its capture date, or its modification time when the user
    // chose that source), as a UTC instant; none when there is none or the job was cancelled.
    // Each call counts one file done.
    virtual std::optional<DateTime> read_date_with_progress(const std::filesystem::path& path) = 0;
    // The file's last-write time (links followed) as a UTC instant; none when it cannot be read.
    // The fallback for files that are not photos or videos.
    virtual std::optional<DateTime> file_modified_local(const std::filesystem::path& path) = 0;
};

}  // namespace qvx
