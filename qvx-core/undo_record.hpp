// The record of an undo under way: ".qvx-undo" in the renamed folder. Undo writes it (durably)
// before its first file operation and removes it once done, so that an undo killed midway is
// finished when the folder is next opened, although the session that held the run's report is
// gone. It holds what undo reads of the report, and the length of the rename log when the undo
// began: the undo writes each of its log lines as soon as the step is done, so the lines past
// that length tell which steps the interrupted undo finished.
//
// Names are any bytes a file name may hold, each written as its length and its bytes. A hidden
// name, so the scan never lists it.
//
// Functions only; called under the rename-session lock or from the folder-open command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

inline constexpr std::string_view kUndoRecordName = ".qvx-undo";
inline constexpr std::string_view kUndoRecordTmpName = ".qvx-undo.tmp";

struct UndoRecord {
    std::vector<RenamePair> renamed_pairs;
    std::vector<std::string> moved_files;
    std::vector<RenamePair> converted_pairs;
    std::vector<RenamePair> copied_pairs;
    std::vector<std::string> stamped_before;
    std::vector<std::string> created_folders;
    std::uint64_t log_offset = 0;  // the log's length in bytes when the undo began
    bool english = false;
    bool copy_mode = false;
    bool originals_kept = true;
    bool operator==(const UndoRecord&) const = default;
};

std::string encode_undo_record(const UndoRecord& record);
// None for a text that is not a whole record (a torn or foreign file, or one naming a path that
// would lead outside the folder).
std::optional<UndoRecord> decode_undo_record(std::string_view text);

// Writes the record into `folder` atomically and durably.
fs::Result<void> write_undo_record(const std::filesystem::path& folder, const UndoRecord& record);
// The record left in `folder`, if any and whole.
std::optional<UndoRecord> read_undo_record(const std::filesystem::path& folder);
void remove_undo_record(const std::filesystem::path& folder);

}  // namespace qvx
