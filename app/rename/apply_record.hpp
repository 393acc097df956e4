// The record of an apply under way: ".qvx-apply" in the renamed folder. The apply job writes it
// (durably) before its first file and removes it at its end; when the process ending stopped
// the run between two files, the job writes it anew with what was done. A record found when the
// folder is next opened therefore means a run that did not reach its end (stopped in order, or
// killed), although the session that knew it is gone: the opening tells the user what was done
// and how to go on, and removes it.
//
// A small JSON object: {"mode": "rename"|"copy", "files": n, "conversions": n} and, after a
// stop, "done": {"renamed", "copied", "converted", "moved", "errors"}. A hidden name, so the scan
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
    bool operator==(const ApplyRecord&) const = default;
};

std::string encode_apply_record(const ApplyRecord& record);
// None for a text that is not a whole record (a torn or foreign file).
std::optional<ApplyRecord> decode_apply_record(std::string_view text);

// What `report` says was done.
ApplyRecordDone done_of(const ApplyReport& report);

// Writes the record into `folder` atomically and durably.
fs::Result<void> write_apply_record(const std::filesystem::path& folder, const ApplyRecord& record);
// Removes the record of `folder` (nothing there is no error).
void remove_apply_record(const std::filesystem::path& folder);
// The record left in `folder`, removed from it; none when there is none. A record that is not
// whole (a kill while it was written) still says that a run was cut short: a record without
// `done` and without counts.
std::optional<ApplyRecord> take_apply_record(const std::filesystem::path& folder);

}  // namespace qvx::folder_rename
