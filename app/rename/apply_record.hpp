// The record of an apply under way: ".qvx-apply" in the renamed folder. The apply job writes it
// (durably) before its first file and removes it at its end; when the process ending stopped
// the run between two files, the job writes it anew with what was done. A record found when the
// folder is next opened therefore means a run that did not reach its end (stopped in order, or
// killed), although the session that knew it is gone: the opening tells the user what was done
// and how to go on, and removes it.
//
// A small JSON object: {"mode": "rename"|"copy", "files": n, "conversions": n}, "log":
// {"records": n, "digest": n} (what the run's rename log begins with, which ties the record to
// the folder and the run: a record copied in from another folder or a backup, whose log is not
// the folder's, tells nothing) and, after a stop, "done": {"renamed", "copied", "converted",
// "moved", "errors"}; "told": true once an opening told it. A hidden name, so the scan
// never lists it. Functions only; called from the apply job's thread or the folder-open command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "qvx-core/apply.hpp"

namespace qvx::folder_rename {

inline constexpr std::string_view kApplyRecordName = ".qvx-apply";
inline constexpr std::string_view kApplyRecordTmpName = ".qvx-apply.tmp";

// What a stopped run had done when it stopped.
struct ApplyRecordDone {
    std::uint64_t renamed = 0;
    std::uint64_t copied = 0;
    std::uint64_t converted = 0;
    std::uint64_t moved = 0;
    std::uint64_t errors = 0;
    bool operator==(const ApplyRecordDone&) const = default;
};

struct ApplyRecord {
    bool copy_mode = false;
    std::uint64_t files = 0;        // renames (or copies) the run planned, conversions included
    std::uint64_t conversions = 0;  // HEIC conversions among them
    std::optional<ApplyRecordDone> done;  // none: the run ended without telling (a kill)
    std::optional<LogStart> log;          // none: the run's log could not be written
    // The folder's opening told it already. A record tied to the folder's log stays, so that
    // the next run there (apply again) finishes that run, until that run writes its own.
    bool told = false;
    bool operator==(const ApplyRecord&) const = default;
};

std::string encode_apply_record(const ApplyRecord& record);
// None for a text that is not a whole record (a torn or foreign file).
std::optional<ApplyRecord> decode_apply_record(std::string_view text);

// What `report` says was done.
ApplyRecordDone done_of(const ApplyReport& report);

// The record left in `folder`, as `take_apply_record` reads it, left in place.
std::optional<ApplyRecord> read_apply_record(const std::filesystem::path& folder);

// Writes the record into `folder` atomically and durably.
fs::Result<void> write_apply_record(const std::filesystem::path& folder, const ApplyRecord& record);
// Removes the record of `folder` (nothing there is no error).
void remove_apply_record(const std::filesystem::path& folder);
// The record left in `folder`, removed from it; none when there is none. A record that is not
// whole (a kill while it was written) still says that a run was cut short: a record without
// `done` and without counts. `stays` (when given) is set when the record could not be removed
// (a read-only folder): it will be found again.
std::optional<ApplyRecord> take_apply_record(const std::filesystem::path& folder,
                                             bool* stays = nullptr);

// True when `record` is of the run whose log `folder` holds: the log begins with the lines that
// run wrote (however an editor saved it since). A record without its log's start is taken as
// it stands.
bool record_is_of_folder(const ApplyRecord& record, const std::filesystem::path& folder);

// True when something that is not a file of ours (a folder, a link) stands at the record's name:
// no record can be written, so a run stopped or cut short there cannot be told.
bool apply_record_blocked(const std::filesystem::path& folder);

}  // namespace qvx::folder_rename
