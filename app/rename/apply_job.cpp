#include "app/rename/apply_job.hpp"

#include <fmt/format.h>

#include <exception>

#include "app/rename/apply_record.hpp"
#include "app/rename/copy_mode.hpp"
#include "app/rename/free_memory.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/rename/rename_session.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/rename/summary.hpp"
#include "app/shell/activity.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/earlier_run.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::folder_rename {

std::string apply_counts_text(const ApplyReport& report) {
    return fmt::format(
        "{} renomeado(s), {} copiado(s), {} convertido(s), {} de Live Photo separado(s), {} sem "
        "data, {} erro(s)",
        report.renamed, report.copied, report.converted, report.moved, report.missing,
        report.errors.size());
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
    const RenameStamp& stamp = renamed_stamp_service();
    const HeicConverter* converter = heic_converter_if_supported();
    const std::filesystem::path folder(job.folder);

    // What a run cut short did, read from its log and the folder before this run writes the log
    // anew: its lines stay at the head of the log, and its part joins this run's report.
    std::optional<EarlierRun> earlier;
    std::vector<Issue> earlier_errors;
    if (job.finishes_earlier) {
        if (auto text = fs::read_own_file(folder / std::string(kRenameLogName), kMaxRenameLogBytes))
            earlier = earlier_run_from_log(folder, *text, stamp);
        if (earlier && job.options.delete_converted)
            finish_earlier_deletions(folder, *earlier, earlier_errors);
        if (earlier)
            job.options.earlier_log_lines = earlier->log_lines;
    }

    // Until the run ends, a record in the folder says that it is under way: a run that does not
    // reach its end is told at the next opening of the folder. It names the start of the log the
    // run writes, which ties it to this folder and this run.
    ApplyRecord record{
        job.mode == ApplyMode::copy, job.input.renames.size(), job.options.convert.size(),
        std::nullopt,
        log_start_of(job.mode == ApplyMode::copy ? copy_log_text(job.input, job.options)
                                                 : apply_log_text(job.input, job.options))};
    if (earlier)  // the earlier part's files count among the run's
        record.files += earlier->part.renamed_pairs.size() + earlier->part.converted_pairs.size();
    if (auto written = write_apply_record(folder, record); !written)
        shell::diagnostic_logger(shell::kActivityTarget)
            ->warn("registro da renomeação em curso não gravado em {}: {}",
                   unicode::lossy_utf8(job.folder), written.error().message());
    // Only the process ending stops the run, between two files; the user cannot cancel it.
    const ApplyStop stop = [&state] { return state.stopping.load(); };
    ApplyReport report =
        job.mode == ApplyMode::copy
            ? copy_renamed_files(folder, job.input, job.options, stamp, converter, {}, stop)
            : apply_plan(folder, job.input, job.options, ApplyServices{stamp, converter, {}, stop});
    job.input = ScanResult{};  // the report holds what was done; the plan stays in the session
    if (earlier) {
        report = join_earlier_run(*earlier, std::move(report));
        report.errors.insert(report.errors.begin(), earlier_errors.begin(), earlier_errors.end());
    }
    if (report.stopped) {
        record.done = done_of(report);
        (void)write_apply_record(folder, record);  // else the first record still tells
    } else {
        remove_apply_record(folder);
    }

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
