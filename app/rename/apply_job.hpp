// The apply job: carries out a folder rename that `qvx_rename_apply` checked and prepared, on a
// thread of its own, either in place through the naming engine or as renamed copies in the
// copy sub-folder. Afterwards it writes the activity end line and one error line per problem,
// stores the outcome in the session (when the session still holds the folder), frees the job
// slot and sends exactly one `qvx://apply-done` (so finalise or undo sent on it is not busy). The
// user cannot cancel it; the process ending in order stops it between two files, and a record in
// the folder (run_record.hpp) tells the next opening of the folder what was done. It holds no
// lock while it works on files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/shell/app.hpp"
#include "app/shell/jobs.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/naming.hpp"

namespace qvx::folder_rename {

inline constexpr std::string_view kApplyDoneEvent = "qvx://apply-done";

enum class ApplyMode : std::uint8_t { rename = 0, copy = 1 };

// What the command hands to the job thread.
struct ApplyJob {
    std::string folder;
    ScanResult input;  // renames (resolved), junk and missing filled; nothing else
    ApplyOptions options;
    ApplyMode mode = ApplyMode::rename;
    // A rename run that finishes one cut short: the rest of the plan the folder's record holds
    // is carried out instead of `input`, and the report covers the whole run (one undo).
    bool finishes_earlier = false;
};

// "{renamed} renomeado(s), {copied} copiado(s), {converted} convertido(s), {moved} de Live
// Photo separado(s), {missing} sem data, {issues} erro(s)".
std::string apply_counts_text(const ApplyReport& report);

// Test seams of one run: `checkpoint` before each file operation, `before_entry` before each
// entry of the run's record.
struct ApplyHooks {
    ApplyCheckpoint checkpoint;
    std::function<void()> before_entry;
};

// The run itself, on the calling thread: its record written (or, finishing a run cut short,
// read and gone on with), the plan carried out, the record removed at the end, or told the
// counts when `stop` stopped the run.
ApplyReport carry_out_apply(const std::filesystem::path& folder, ApplyJob& job,
                            const ApplyStop& stop, const ApplyHooks& hooks = {});

// Starts the job thread for `job` (claimed as `claimed`); the error text when no thread can
// be started, in which case the slot is free again.
std::expected<void, std::string> start_apply_job(const shell::App& app, shell::ClaimedJob claimed,
                                                 ApplyJob job);

}  // namespace qvx::folder_rename
