// The drive copy job: plans the targets when the start left them to it (what an earlier run
// already put in place is compared with its source, not copied again nor counted as copied),
// copies each planned file from the drive into its target under the destination (through a
// temporary file, see file_transfer.hpp; our temporaries a crash left in a folder are removed
// before the job first writes there), checks it against the source's length, publishes the copies
// in batches (each on a thread of its own while the next batch is copied, see publish_ahead.hpp),
// completes the replacements the user asked for, deletes the source file when asked and only after
// its copy is on the disk under its name with bytes of its own (source_removal.hpp: a copy this
// job wrote, or one found already there on a file system that keeps each file's data with it and
// proved another file; on any other, such as a union, a copy found there is written afresh over
// itself first), reports "qvx://external-copy-progress" at most every 200 ms, writes the
// activity end line, drops deleted files from the drive session and ends with one
// "qvx://external-copy-done". A cancel (the user's, or a stop signal's) is looked for before each
// file in every phase: from then on nothing more is copied, named or deleted, the temporaries
// waiting go, and the job ends within moments even on a slow card. It runs on its own thread with
// its own copies of everything; it takes the drive session's lock only for that final pruning.
// Every folder it writes into is opened once below the destination without following links
// (destination_folders.hpp) and every file is created, renamed and examined relative to those
// handles: a link at a folder name stops the files that would go through it, and a folder swapped
// for a link meanwhile sends nothing outside.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/external/drive_listing.hpp"
#include "app/external/external_session.hpp"
#include "app/external/file_transfer.hpp"
#include "app/external/resolutions_arg.hpp"
#include "app/shell/errors.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/state.hpp"
#include "platform/fd_io.hpp"
#include "platform/host/host.hpp"
#include "qvx-core/external.hpp"

namespace qvx::external {

inline constexpr std::string_view kCopyProgressEvent = "qvx://external-copy-progress";
inline constexpr std::string_view kCopyDoneEvent = "qvx://external-copy-done";

// Everything the copy thread receives.
struct ExternalCopyJob {
    std::vector<ExternalItem> items;  // request order, each once, without "keepExisting" ones
    std::string destination;          // as the request gave it
    std::string source;               // the drive session's folder when the job started
    std::unordered_map<std::string, std::string> targets;          // id -> relative target
    std::unordered_map<std::string, std::string> replace_targets;  // id -> target it replaces
    // id -> place already holding its bytes (an earlier run's, at its target or under a "_dupN"
    // form): never copied again, nor counted as copied by this run; its source is deleted when
    // asked once the bytes are compared again and the copy proved another file. A job that
    // deletes plans such a place on a file system that may keep a file's data elsewhere (a
    // union) among `replace_targets` instead: written afresh over itself.
    std::unordered_map<std::string, std::string> already_there;
    // id -> what the plan saw of the pair it found equal (see `ComparedFiles`).
    std::unordered_map<std::string, ComparedFiles> compared;
    // The layout and the user's answers while the targets above are still to be planned: the
    // job plans them on its own thread before its first file (finishing the replacements a
    // crash left half done, comparing what is already there with its source, which reads both
    // whole), so that the start answers the page at once.
    struct PendingPlan {
        ExternalCopyLayout layout;
        Resolutions resolutions;
    };
    std::optional<PendingPlan> pending_plan;
    std::uint64_t skipped = 0;
    bool delete_after = false;
    SteadyClock now = &std::chrono::steady_clock::now;
    // The destination folder, open and locked for as long as the job lives, so that a copy
    // started elsewhere into the same folder (another instance) waits its turn rather than
    // plan the same files again beside this job's (see `lock_destination`). The job lets it go
    // right before it frees the slot, so the next copy of this instance finds it free.
    mutable std::shared_ptr<const void> destination_lock;
    // On a card that folds case, the root of the destination's mount, locked alike: one folder
    // reached under two spellings is two folders to the lock above (see `lock_drive`).
    mutable std::shared_ptr<const fs::OwnedFd> drive_lock;
    // The number the job's folder locks carry (see `take_folder_lock`).
    std::uint64_t lock_job = 0;
    // For crash tests: called after each step of a deletion that changes the disk.
    std::function<void(std::string_view)> on_removal_step;
};

struct ExternalCopyResult {
    std::string destination;
    std::uint64_t copied = 0;
    std::uint64_t deleted = 0;
    std::uint64_t delete_failed = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    bool cancelled = false;
    std::vector<shell::FileError> errors;   // name = the item's id
    std::vector<std::string> copied_files;  // relative paths under the destination
    // The selection's files an earlier run had already copied, where they lie (relative paths
    // under the destination): with `copied_files`, every file of the selection now there.
    std::vector<std::string> already_copied_files;
};

// {destination, copied, deleted, deleteFailed, failed, skipped, cancelled, errors, copiedFiles,
// alreadyCopiedFiles}.
host::Json external_copy_result_json(const ExternalCopyResult& result);

// "{copied} copiado(s), {deleted} apagado(s) do drive, {failed} com erro, {skipped} pulado(s)"
// and ", cancelado" when cancelled.
std::string external_copy_summary(const ExternalCopyResult& result);

// True when the file `id` below `source` can still be examined (links followed).
bool source_file_exists(std::string_view source, std::string_view id);

// The job body; it plans `input`'s targets first when they are pending, and frees the slot
// through `job` right before "qvx://external-copy-done" (the caller's guard frees it in any
// case).
ExternalCopyResult run_external_copy(shell::AppState& state, host::Host& host,
                                     const shell::JobGuard& job, ExternalCopyJob& input);

}  // namespace qvx::external
