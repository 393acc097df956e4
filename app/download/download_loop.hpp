// The copy loop of a download: every task in order, from the open device session into the
// destination. Our temporaries a crash left in the destination are removed first. A file is
// read into a new temporary file beside its target, checked against the bytes the device sent
// and the size it announced and given the device's date; the temporaries are then made durable
// and moved to their final names without replacing anything in batches (file_transfer.hpp),
// a file that replaces an existing one ("_qvx_replace_" + name) is put over it right after its
// own rename, before the folder is flushed (replacements.hpp); each landed file is reported (the
// job records it in the history), and only then, when deletion was asked and allowed and the
// file at its final name has exactly the announced size, is the device's copy deleted. When
// nothing is deleted, a batch is made durable and named on a thread of its own while the next
// one is read, and is reported (and saved by the job) before the next one is handed over; with
// deletion, each file is published on the loop's own thread before the next read. A cancelled
// read stops the job; a device that is locked or gone stops the copying (the remaining tasks are
// recorded as stopped); what was complete then is still published. Small files are announced to the
// session ahead of their reads
// (`DeviceSession::read_ahead`), except when deletion makes each file leave the device before
// the next read. Progress goes out through the emitter. The destination is opened once, and
// every file is created, renamed and examined relative to that handle: the destination swapped
// for a link meanwhile sends nothing elsewhere.
//
// Runs on the download thread (and its batches' publishing thread, which touches only the
// batch); the caller holds the session slot lock for the whole loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "app/download/download_progress.hpp"
#include "app/download/download_types.hpp"
#include "app/external/file_transfer.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::download {

// A download publishes a batch by its age and bytes, each on a thread of its own while the
// next one is read (see `run_download_loop`); how many files wait in it is bounded only by the
// descriptors they hold open (`PublishBatch` keeps to a quarter of the process's limit), so a
// phone's small photos are not flushed a thousand at a time: each batch costs a flush of the
// whole file system, which also waits for other programs' writes.
inline external::BatchLimits download_batch_limits() {
    external::BatchLimits limits;
    limits.files = std::numeric_limits<std::size_t>::max();
    return limits;
}

struct LoopInput {
    device::DeviceSession& session;
    const std::vector<DownloadTask>& tasks;
    std::string destination;
    device::CancelFlag cancel;
    bool delete_requested = false;  // the request's deleteAfter and the device state's canDelete
    std::function<std::uint32_t()> temporary_suffix;  // may be empty
    // The job's clock, for the age of a batch; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Each file as it lands under its final name, durable; then once per batch.
    std::function<void(const DownloadTask&)> on_landed;
    std::function<void()> after_batch;
    std::function<void(LoopStep)> before_step;  // may be empty
    external::BatchLimits limits = download_batch_limits();
};

struct LoopResult {
    std::vector<FileOutcome> outcomes;  // one per task, in task order
    bool cancelled = false;             // a task head saw the flag, or a read was cancelled
    // The destination as the loop opened it, for work that follows in that very folder
    // whatever becomes of its path; null when no file got that far.
    external::FolderHandle destination;
};

// The sum of the known sizes of the tasks.
std::uint64_t known_bytes(const std::vector<DownloadTask>& tasks);

// Decides and performs the deletion of the device's copy of one downloaded file (checks in the
// order: requested, deletable, size known and not 0, device allows it now, not cancelled, the
// copy durable and of exactly the announced size at `final_path`).
DeleteOutcome delete_if_verified(device::DeviceSession& session, const DownloadTask& task,
                                 bool delete_requested, bool can_delete_now,
                                 const device::CancelFlag& cancel,
                                 const external::FilePlace& final_place, bool durable);
// The same for a copy given as a path (see `external::place_of`).
DeleteOutcome delete_if_verified(device::DeviceSession& session, const DownloadTask& task,
                                 bool delete_requested, bool can_delete_now,
                                 const device::CancelFlag& cancel,
                                 const std::filesystem::path& final_path, bool durable);

// Runs the loop; `progress` already sent the job's first event.
LoopResult run_download_loop(const LoopInput& input, ProgressEmitter& progress);

}  // namespace qvx::download
