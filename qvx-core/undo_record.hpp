// The record of an undo under way: ".qvx-undo" in the renamed folder. Undo writes it durably
// before its first file operation (no undo goes ahead without it) and removes it once done, so
// that an undo killed midway is finished when the folder is next opened, although the session
// that held the run's report is gone.
//
// It holds what undo reads of the report, what ties it to its run, and for every file the undo
// moves or deletes what that file held when the undo began (content_id.hpp: its size and a
// fingerprint of its bytes). The finish goes by those identities alone: it moves or deletes a
// file only where exactly one of the names it looks at holds those bytes, so neither a log line
// that could not be written, nor a card that hands out other inode numbers after a remount, nor
// a folder moved to another disk can make it act on the wrong file. The run is the random
// number of the line the undo wrote into the rename log just before the record ("undo-start"):
// a later run writes its log anew, so a record brought back by a backup after it, or left over
// from before it, finds its line gone and is set aside. The length of the log when the undo
// began is kept so that the finish logs each step once.
//
// The text ends with a digest of all that comes before it, so a torn record (a temporary that a
// kill left before it was complete) is known as such. Names are any bytes a file name may hold,
// each written as its length and its bytes. Records of the older forms (no identities, or
// identities by inode number and time) are still read, so that they are set aside and told
// rather than taken for foreign files. Hidden names, so the scan never lists them.
//
// Functions only; called under the rename-session lock or from the folder-open command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "qvx-core/content_id.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

inline constexpr std::string_view kUndoRecordName = ".qvx-undo";
inline constexpr std::string_view kUndoRecordTmpName = ".qvx-undo.tmp";
// Where a record that may not be acted on is kept, for the user to see (replaced by the next).
inline constexpr std::string_view kUndoRecordAsideName = ".qvx-undo.aside";

using FileIds = std::vector<std::optional<ContentId>>;

struct UndoRecord {
    std::uint32_t version = 3;  // 1, 2: older forms (no identities; inode numbers), set aside
    // The number of the undo's "undo-start" line in the log; none when the log could not take it.
    std::optional<std::uint64_t> run;
    std::vector<RenamePair> renamed_pairs;
    FileIds renamed_ids;  // each file under its new name
    std::vector<std::string> moved_files;
    FileIds moved_ids;  // each file in its live-photo originals folder
    std::vector<RenamePair> converted_pairs;
    FileIds converted_ids;  // each JPEG
    std::vector<RenamePair> copied_pairs;
    FileIds copied_ids;  // each copy
    std::vector<std::string> stamped_before;
    std::vector<std::string> created_folders;
    std::uint64_t log_offset = 0;  // the log's length in bytes when the undo began
    bool english = false;
    bool copy_mode = false;
    bool originals_kept = true;
    bool operator==(const UndoRecord&) const = default;
};

std::string encode_undo_record(const UndoRecord& record);
// None for a text that is not a whole record (torn, altered, of an unknown form, or naming a
// path that would lead outside the folder). Identity lists of the older forms come back empty.
std::optional<UndoRecord> decode_undo_record(std::string_view text);

// Writes the record into the open folder `dir` atomically and durably.
fs::Result<void> write_undo_record(int dir, const UndoRecord& record);

// A record found in a folder: its file name (".qvx-undo", or ".qvx-undo.tmp" when a kill came
// before the temporary took the record's name) and its content, none when not whole.
struct FoundUndoRecord {
    std::string file_name;
    std::optional<UndoRecord> record;
};
// The record left in the open folder `dir`, if any. A temporary beside a record is a leftover
// of no use and is removed.
std::optional<FoundUndoRecord> find_undo_record(int dir);

// Moves the record file `file_name` of `dir` out of the way, to ".qvx-undo.aside"; false when
// it could not be moved.
bool set_undo_record_aside(int dir, const std::string& file_name);

// Removes the record and its temporary from `dir`, durably; false when the record stays.
bool remove_undo_record(int dir);

// The log line that ties a record to its run.
std::string undo_start_line(std::uint64_t run);

}  // namespace qvx
