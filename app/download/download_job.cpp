#include "app/download/download_job.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "app/device/catalog_state.hpp"
#include "app/device/device_presence.hpp"
#include "app/download/conversion_note.hpp"
#include "app/download/download_end.hpp"
#include "app/download/download_loop.hpp"
#include "app/download/download_progress.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/history_store.hpp"
#include "platform/fs_at.hpp"
#include "qvx-core/names.hpp"

namespace qvx::download {

namespace {

DateTime utc_now(const JobServices& services) {
    const auto since_epoch = services.wall().time_since_epoch();
    return DateTime::from_unix_ns(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

bool lost_device(const device::DeviceError& error) {
    return error.kind == device::DeviceErrorKind::Disconnected;
}

// Whether the copying stopped because the device looked gone (not locked: a locked phone says
// so itself).
bool device_looked_gone(const LoopResult& loop) {
    for (const FileOutcome& o : loop.outcomes) {
        if (o.kind == OutcomeKind::failed && o.failure) {
            const auto* error = std::get_if<device::DeviceError>(&*o.failure);
            if (error && lost_device(*error))
                return true;
        }
    }
    return false;
}

// A device still plugged in that failed as if gone stopped answering: its failures say so.
void as_stopped_answering(LoopResult& loop) {
    const auto timeout = device::DeviceError::of(device::DeviceErrorKind::Timeout);
    for (FileOutcome& o : loop.outcomes) {
        if (o.kind == OutcomeKind::failed && o.failure) {
            const auto* error = std::get_if<device::DeviceError>(&*o.failure);
            if (error && lost_device(*error))
                o.failure = timeout;
        }
        if (o.deletion.error && lost_device(*o.deletion.error))
            o.deletion.error = timeout;
    }
}

// The first failure of the device that the device layer could not explain ("unexpected") with
// no file landed after it: where the device is gone by now, the unplug is what it was.
std::optional<std::size_t> unexplained_failure_at_end(const LoopResult& loop) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < loop.outcomes.size(); ++i) {
        const FileOutcome& o = loop.outcomes[i];
        if (o.kind == OutcomeKind::downloaded) {
            first.reset();
            continue;
        }
        if (first || o.kind != OutcomeKind::failed || !o.failure)
            continue;
        const auto* error = std::get_if<device::DeviceError>(&*o.failure);
        if (error && error->kind == device::DeviceErrorKind::Other)
            first = i;
    }
    return first;
}

// An unplug the library reported as unexpected failures, file after file: the first of them is
// the disconnection, and every later file the device failed was stopped by it.
void as_one_disconnection(LoopResult& loop, std::size_t first) {
    loop.outcomes[first].failure = device::DeviceError::of(device::DeviceErrorKind::Disconnected);
    for (std::size_t i = first + 1; i < loop.outcomes.size(); ++i) {
        FileOutcome& o = loop.outcomes[i];
        if (o.kind == OutcomeKind::failed && o.failure &&
            std::holds_alternative<device::DeviceError>(*o.failure)) {
            o.kind = OutcomeKind::stopped_by_disconnect;
            o.failure.reset();
        }
    }
}

// The files the device confirmed deleted: no longer on it, so no longer in its catalogue.
std::set<std::string> deleted_ids(const LoopResult& loop) {
    std::set<std::string> ids;
    for (const FileOutcome& o : loop.outcomes)
        if (o.kind == OutcomeKind::downloaded && o.deletion.kind == DeleteKind::deleted)
            ids.insert(o.id);
    return ids;
}

// Whether a deletion left another file of the deleted one's name to be found in its folder,
// which only a new listing shows.
bool deletion_needs_listing(const LoopResult& loop) {
    return std::any_of(loop.outcomes.begin(), loop.outcomes.end(), [](const FileOutcome& o) {
        return o.kind == OutcomeKind::downloaded && o.deletion.kind == DeleteKind::deleted &&
               o.deletion.name_still_listed;
    });
}

// The files that landed and are still on the device.
std::set<std::string> landed_ids(const LoopResult& loop) {
    std::set<std::string> ids;
    for (const FileOutcome& o : loop.outcomes)
        if (o.kind == OutcomeKind::downloaded && o.deletion.kind != DeleteKind::deleted)
            ids.insert(o.id);
    return ids;
}

// The result of a job whose body failed unexpectedly: every file counted as failed.
DownloadResult failed_job_result(const DownloadJob& job, const std::string& what) {
    shell::diagnostic_logger("quonderavelix_lib::activity")
        ->error("download interrompido: {}", what);
    DownloadResult result = no_session_result(job);
    result.disconnected = false;
    result.errors = {shell::FileError{"", what}};
    return result;
}

// The folder where the loop's files are, reached through the loop's own handle of it where the
// system offers a path for one; else the destination as the user named it.
std::filesystem::path arrivals_folder(const LoopResult& loop, const std::string& destination) {
    if (loop.destination)
        if (std::filesystem::path through = fs::path_through(loop.destination->get());
            !through.empty())
            return through;
    return std::filesystem::path(destination);
}

}  // namespace

void run_download_job(shell::AppState& state, host::Host& host, const shell::JobGuard& guard,
                      const DownloadJob& job) {
    ProgressEmitter progress(host, guard.id(), job.services.steady);
    DownloadProgress first;
    first.files_total = job.tasks.size();
    progress.emit(first);

    DownloadResult result;
    try {
        std::optional<LoopResult> loop;
        {
            std::lock_guard lock(state.session.mutex);
            if (state.session.session) {
                LoopInput input{*state.session.session,
                                job.tasks,
                                job.destination,
                                guard.cancel(),
                                job.delete_after && job.can_delete,
                                job.services.temporary_suffix};
                input.now = job.services.steady;
                input.before_step = job.services.before_step;
                // Files are recorded as they land and every landed batch is saved before the
                // next file is read: a crash forgets none of them (a file that landed while the
                // save had not finished is recognised in the destination by the next check).
                input.on_landed = [&](const DownloadTask& task) {
                    const DateTime when = utc_now(job.services);
                    state.history.with([&](HistoryStore& store) {
                        record_download(store, job.history_key, job.device_name,
                                        shell::history_file_key(task.item.name, task.item.size),
                                        when);
                    });
                };
                input.after_batch = [&] {
                    if (job.services.before_step)
                        job.services.before_step(LoopStep::save_history);
                    (void)shell::save_history(state);  // a failure is logged by the save itself
                };
                loop = run_download_loop(input, progress);
            }
        }
        // A device that stopped answering leaves the flow's "ready" (the slot is free now).
        if (loop && job.services.end_if_stuck)
            job.services.end_if_stuck();
        // libgphoto2 words a phone that stops answering mid-file as a lost connection once its
        // port gives up, and some unplugs as unexpected failures of every file that follows:
        // whether the device is still plugged in tells the user which it was.
        bool stopped_answering = false;
        if (loop && job.services.device_presence) {
            using K = device::DeviceErrorKind;
            const bool looked_gone = device_looked_gone(*loop);
            const auto unexplained = unexplained_failure_at_end(*loop);
            if (looked_gone || unexplained) {
                const auto presence = job.services.device_presence(job.device_id);
                if (looked_gone &&
                    shell::explained_by_presence(K::Disconnected, presence) == K::Timeout) {
                    stopped_answering = true;
                    as_stopped_answering(*loop);
                    if (job.services.end_unanswering)
                        job.services.end_unanswering();
                } else if (!looked_gone &&
                           shell::explained_by_presence(K::Other, presence) == K::Disconnected) {
                    as_one_disconnection(*loop, *unexplained);
                }
            }
        }
        if (!loop) {
            result = no_session_result(job);
        } else {
            // The list the page shows next must not offer files that are no longer there,
            // whether or not the device can be read again.
            const std::set<std::string> gone = deleted_ids(*loop);
            if (!gone.empty())
                state.catalog.with(
                    [&](shell::CatalogState& c) { (void)shell::remove_catalog_entries(c, gone); });
            result = summarize_outcomes(state, job, *loop, utc_now(job.services));
            if (stopped_answering) {
                result.disconnected = false;
                result.stopped_answering = true;
            }
            (void)shell::save_history(state);  // a failure is logged by the save itself
            if (result.imported > 0 && !result.disconnected && !result.stopped_answering &&
                job.services.refresh_catalog)
                job.services.refresh_catalog(landed_ids(*loop), deletion_needs_listing(*loop));
            // Inside the very folder the files were downloaded into: a destination swapped for
            // a link meanwhile cannot send a conversion's JPEG (or a deletion) elsewhere.
            if (job.convert_heic) {
                // A note of the step, durable before it starts, so that a kill or the program's
                // end during it is told at the next start (conversion_note.hpp).
                const std::filesystem::path note = conversion_note_path(state.log_dir);
                std::vector<std::string> heic_names;
                for (const std::string& name : result.saved_files)
                    if (is_heic_name(name))
                        heic_names.push_back(name);
                const bool noted =
                    !heic_names.empty() && write_conversion_note(note, job.destination, heic_names);
                convert_arrivals(arrivals_folder(*loop, job.destination), job.delete_heic_original,
                                 job.services, result, guard.cancel(),
                                 [&progress](std::uint64_t done, std::uint64_t total,
                                             const std::optional<std::string>& current) {
                                     progress.emit_conversion(done, total, current);
                                 });
                // The arrival screen tells a Cancel; a stop for the program's end goes untold
                // there, so its note stays for the next start.
                if (noted && !(result.conversion_cancelled && state.stopping.load()))
                    clear_conversion_note(note);
            }
        }
    } catch (const std::exception& e) {
        // The page still gets its one closing event; what the job had done stays on disk.
        result = failed_job_result(job, e.what());
    }
    // The slot is free before the page hears of the end, so a command it sends on that news
    // is not refused as busy.
    guard.free_slot();
    finish_download(state, host, guard.id(), result, job.settings.open_folder_when_done);
}

}  // namespace qvx::download
