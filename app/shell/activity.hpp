// The activity log, `activity.log` in the log folder: one line per event for the user and for
// support, "<local time> [INFO|ERRO] <text>", each line also sent to the diagnostic log under
// "quonderavelix_lib::activity". Before a line is added to a file larger than 2,000,000 bytes
// the file becomes `activity.old.log` (replacing the older one). Writing never fails for the
// caller: every file-system failure is swallowed and costs at most that line; a link, FIFO or
// folder at the log's name is never written through nor rotated. Control
// characters in a text (file names can hold line breaks) are escaped so that one event stays
// one line. Safe from any thread: one lock serialises the appends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace qvx::shell {

class ActivityLog {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // A file larger than this is rotated before the next line.
    static constexpr std::uint64_t kRotateAbove = 2'000'000;

    // Nothing is created until the first line. `clock` gives the time of each line.
    explicit ActivityLog(fs::Path path, Clock clock = &std::chrono::system_clock::now);

    const fs::Path& path() const { return path_; }

    // Appends one line with the level "INFO" or "ERRO".
    void append(std::string_view level, std::string_view text);
    // A diagnostic record at Info, then an "INFO" line.
    void info(std::string_view text);
    // A diagnostic record at Warn, then an "ERRO" line.
    void error(std::string_view text);

  private:
    fs::Path path_;
    Clock clock_;
    std::mutex lock_;
};

// `text` with line breaks and other control characters (tab excepted) written as "\n", "\r" or
// "\xNN".
std::string single_line(std::string_view text);

enum class ActivityOperation { folder_rename, device_download, drive_copy };

// "renomear arquivos de uma pasta do computador", "baixar do aparelho",
// "copiar de drive externo".
std::string_view activity_operation_text(ActivityOperation operation);

struct ActivityDetail {
    std::string_view label;
    std::string value;
};

// "início: <operation> · origem: <origin> · destino: <destination> · <label>: <value> · ...".
std::string activity_start_text(ActivityOperation operation, std::string_view origin,
                                std::string_view destination,
                                const std::vector<ActivityDetail>& details);

// "fim: <operation> · <summary>".
std::string activity_end_text(ActivityOperation operation, std::string_view summary);

// "sim" or "não".
std::string_view yes_no_text(bool value);

}  // namespace qvx::shell
