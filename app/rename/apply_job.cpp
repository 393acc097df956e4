#include "app/rename/apply_job.hpp"

#include <fmt/format.h>

#include <exception>

#include "app/rename/copy_mode.hpp"
#include "app/rename/free_memory.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/rename/rename_session.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/rename/summary.hpp"
#include "app/shell/activity.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::folder_rename {

std::string apply_counts_text(const ApplyReport& report) {
    return fmt::format(
        "{} renomeado(s), {} copiado(s), {} convertido(s), {} de Live Photo separado(s), {} sem "
        "data, {} erro(s)",
        report.renamed, report.copied, report.converted, report.moved, report.missing,
        report.errors.size());
}

ApplyReport carry_out_apply(const std::filesystem::path& folder, ApplyJob& job,
                            const ApplyStop& stop, const ApplyHooks& hooks) {
    const RenameStamp& stamp = renamed_stamp_service();
    const HeicConverter* converter = heic_converter_if_supported();
    // The folder's record, read before this run's takes its place: a rename run cut short is
    // finished as it was planned (the rest of the plan it holds, not the session's plan of the
    // folder as it is now), and an earlier copy-mode run's names the copies it made, this run's
    // own to keep, redo or remove.
    const bool copy = job.mode == ApplyMode::copy;
    std::optional<RunProgress> before;
    if (copy || job.finishes_earlier)
        before = read_run_record(folder);
    if (before && (before->plan.copy_mode != copy || (!copy && before->finished())))
        before.reset();
    const RunProgress* const earlier = copy || !before ? nullptr : &*before;
    if (earlier) {
        job.input = run_lists(earlier->plan);
        run_options(earlier->plan, job.options);
    }
    // Copies an earlier copy run left for review become this run's to keep, finalise or undo.
    if (copy && before)
        take_on_waiting_copies(folder, *before, job.input, job.options);

    // The run's own record: its whole plan, durable before the first file is touched, then what
    // each step did. The next opening of the folder reads it when the run does not reach its end.
    auto journal = earlier
                       ? RunJournal::reopen(folder)
                       : RunJournal::create(folder, run_plan_of(folder, job.input, job.options));
    if (!journal)
        shell::diagnostic_logger(shell::kActivityTarget)
            ->warn("registro da renomeação em curso não gravado em {}: {}",
                   unicode::lossy_utf8(job.folder), journal.error().message());
    RunJournal* const record = journal ? &*journal : nullptr;
    if (record)
        record->set_before_entry(hooks.before_entry);
    ApplyReport report =
        copy ? copy_renamed_files(folder, job.input, job.options, stamp, converter,
                                  hooks.checkpoint, stop, record, before ? &*before : nullptr)
             : apply_recorded_plan(folder, job.input, job.options,
                                   ApplyServices{stamp, converter, hooks.checkpoint, stop}, record,
                                   earlier);
    if (earlier)
        report.missing = earlier->plan.missing;
    if (report.stopped) {
        if (record)
            record->stopped(RunCounts{report.renamed, report.copied, report.converted, report.moved,
                                      report.errors.size()});
    } else if (copy) {
        // The copies stand for review: the record names them until they are finalised or undone.
        if (record)
            record->ended();
    } else {
        if (hooks.before_entry)  // the record's removal is the run's last write
            hooks.before_entry();
        remove_run_record(folder);  // the run is over: nothing later reads it as its own
    }
    return report;
}

namespace {

void emit_apply_done(host::Host& host, const shell::JobGuard& guard,
                     const std::optional<shell::CmdError>& error, host::Json summary) {
    host::Json payload = host::Json::object();
    payload["jobId"] = guard.id();
    payload["error"] = error ? shell::cmd_error_to_json(*error) : host::Json(nullptr);
    payload["summary"] = std::move(summary);
    guard.free_slot();  // finalise and undo may come the moment the page hears of the end
    (void)host.emit(kApplyDoneEvent, payload);
}

void run_apply_job(const shell::App& app, const shell::JobGuard& guard, ApplyJob& job) {
    shell::AppState& state = shell::app_state(app);
    const std::filesystem::path folder(job.folder);

    // Only the process ending stops the run, between two files; the user cannot cancel it.
    ApplyReport report = carry_out_apply(folder, job, [&state] { return state.stopping.load(); });
    job.input = ScanResult{};  // the report holds what was done; the plan stays in the session

    state.activity.info(shell::activity_end_text(
        shell::ActivityOperation::folder_rename,
        apply_counts_text(report) + (report.stopped ? ", interrompido ao sair" : "")));
    for (const Issue& issue : report.errors)
        state.activity.error(issue_message(issue, false));

    std::optional<shell::CmdError> error;
    host::Json summary = nullptr;
    {
        auto session = state.rename.lock();
        if (*session && same_folder((*session)->folder, job.folder)) {
            RenameSession& s = **session;
            s.summary = std::move(report);
            s.finalized = false;
            s.finalized_names.clear();
            s.undone = false;
            s.finishes_cut_short = false;
            summary = serialize_rename_summary(build_rename_summary(s, SummaryLists::left_out),
                                               SummaryLists::left_out);
        } else {
            error = shell::no_summary_error();
        }
    }
    emit_apply_done(app.host(), guard, error, std::move(summary));
    return_free_memory();
}

}  // namespace

std::expected<void, std::string> start_apply_job(const shell::App& app, shell::ClaimedJob claimed,
                                                 ApplyJob job) {
    shell::AppState& state = shell::app_state(app);
    // The job keeps the shared state alive until its guard has freed the slot, so it may
    // outlive whoever waited only for its done event.
    return shell::start_job_thread(
        shell::JobGuard(state.jobs, std::move(claimed)),
        [&app, keep = app.shared_state(), job = std::move(job)](shell::JobGuard& handed) mutable {
            const shell::JobGuard guard = std::move(handed);
            try {
                run_apply_job(app, guard, job);
            } catch (const std::exception& e) {
                // Files may have moved: the page must still hear that the job ended.
                shell::diagnostic_logger(shell::kActivityTarget)
                    ->warn("renomeação terminou com erro: {}", e.what());
                emit_apply_done(app.host(), guard, shell::no_summary_error(), nullptr);
            }
            shell::finish_job(keep->jobs, guard.id());
        });
}

}  // namespace qvx::folder_rename
