/*
 * Three page commands act on the rename session held in the application state, each taking that
 * session's lock before touching it. The two that work on files run as tasks and pass the same
 * gates in order: no running job, a session present, no unfinished undo. Finalising also needs the
 * stored apply report, feeds it to the core and then marks the session finalised. Reset empties
 * the session, after which the other two answer with the no-scan error.
 */
#include "app/rename/finalize_cmds.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "app/rename/record_args.hpp"
#include "app/rename/rename_session.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/rename/summary.hpp"
#include "app/shell/job_cmds.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "qvx-core/edited_pairs.hpp"
#include "qvx-core/finalize.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

// Decoding stops at the first failure, so when both names are bad only the old name's error
// reaches the caller.
std::expected<RenamePair, std::string> ArgDecoder<RenamePair>::decode(const Json& v) {
    const auto fields = folder_rename::record_fields(v, "struct RenamePair", "old", "new");
    if (!fields)
        return std::unexpected(fields.error());
    auto old_name = ArgDecoder<std::string>::decode(*fields->first);
    if (!old_name)
        return std::unexpected(old_name.error());
    auto new_name = ArgDecoder<std::string>::decode(*fields->second);
    if (!new_name)
        return std::unexpected(new_name.error());
    return RenamePair{std::move(*old_name), std::move(*new_name)};
}

}  // namespace qvx::shell

namespace qvx::folder_rename {

using shell::CmdError;

namespace {

std::expected<host::Json, CmdError> finalize(shell::AppState& state) {
    if (auto idle = shell::ensure_no_job(state); !idle)
        return std::unexpected(idle.error());
    const bool english = shell::ui_is_english();
    // Held until the function returns: `session` and `report` below are references into the
    // guarded value, and a reset takes this same lock before emptying it.
    auto locked = state.rename.lock();
    if (!*locked)
        return std::unexpected(shell::no_scan_error());
    RenameSession& session = **locked;
    if (!session.summary)
        return std::unexpected(shell::no_summary_error());
    const ApplyReport& report = *session.summary;
    // Three states share this one error: a run that was not in copy mode, one already finalised
    // and one already undone. A second finalise of the same session therefore stops here, before
    // any file work.
    if (!report.copy_mode || session.finalized || session.undone)
        return std::unexpected(shell::invalid_argument_error("mode"));
    if (has_unfinished_undo(std::filesystem::path(session.folder)))
        return std::unexpected(shell::unfinished_undo_error());

    const std::vector<std::string> junk =
        session.plan ? session.plan->junk : std::vector<std::string>{};
    // Stays empty when the run was to delete converted originals. Otherwise it holds the old name
    // of each converted pair: with a.jpg copied and b.HEIC converted, only b.HEIC goes in.
    NameSet kept_heic;
    if (report.originals_kept)
        for (const RenamePair& pair : report.converted_pairs)
            kept_heic.insert(pair.old_name);
    // The last argument is polled for the program's end, which is how a finalise can return with
    // `stopped` set and partial counts.
    FinalizeResult result =
        finalize_copy(std::filesystem::path(session.folder), report.copied_pairs, junk,
                      report.log_path, kept_heic, english, renamed_stamp_service(), {},
                      [&state] { return state.stopping.load(); });
    // The copies are promoted (or, cut short, the finalise's own record finishes them).
    remove_copy_run_record(std::filesystem::path(session.folder));
    // Set even when the result has errors or was cut short, so this session cannot start a second
    // finalise.
    session.finalized = true;
    session.finalized_names = result.moved_names;
    state.activity.info(fmt::format(
        "cópias conferidas em {}: {} original(is) apagado(s), {} promovido(s), {} "
        "erro(s){}",
        unicode::lossy_utf8(session.folder), result.deleted_originals, result.promoted,
        result.errors.size(),
        !result.stopped                ? ""
        : result.finishes_at_next_open ? ", interrompido ao sair (concluído na próxima abertura)"
                                       : ", interrompido ao sair (sem registro para concluir)"));

    host::Json out = host::Json::object();
    out["deletedOriginals"] = result.deleted_originals;
    out["promoted"] = result.promoted;
    out["moved"] = result.moved;
    write_op_errors_field(out, issues_to_op_errors(result.errors));
    // Counts of a finalise cut short are not its result: the page says it stopped, and whether
    // the folder's next opening finishes it.
    if (result.stopped) {
        out["stopped"] = true;
        out["finishesAtNextOpen"] = result.finishes_at_next_open;
    }
    return out;
}

// The session is only read: its list of undated files stays as the scan left it, so a later call
// with the same old name passes the filter again.
std::expected<host::Json, CmdError> rename_ignored(shell::AppState& state,
                                                   const std::vector<RenamePair>& pairs) {
    if (auto idle = shell::ensure_no_job(state); !idle)
        return std::unexpected(idle.error());
    auto locked = state.rename.lock();
    if (!*locked)
        return std::unexpected(shell::no_scan_error());
    const RenameSession& session = **locked;
    const std::filesystem::path folder(session.folder);
    if (has_unfinished_undo(folder))
        return std::unexpected(shell::unfinished_undo_error());
    // Before any apply there is no summary to give the log's path, so the default name in the
    // folder is used.
    const std::filesystem::path log_path =
        session.summary ? session.summary->log_path : folder / std::string(kRenameLogName);
    std::vector<RenamePair> kept;
    if (session.scan()) {
        // The views point into the session's own strings, which the lock keeps in place while the
        // set is used.
        const std::unordered_set<std::string_view> undated(session.scan()->missing.begin(),
                                                           session.scan()->missing.end());
        // A pair whose old name is not among the undated files is dropped without an error. With
        // a.jpg undated and b.jpg dated, pairs for both leave only a.jpg's, and the reply does not
        // mention b.jpg.
        for (const RenamePair& pair : pairs)
            if (undated.contains(pair.old_name))
                kept.push_back(pair);
    }
    const EditedPairsResult result = apply_edited_pairs(folder, kept, log_path);

    host::Json out = host::Json::object();
    write_rename_pairs_field(out, "renamed", result.renamed);
    write_op_errors_field(out, issues_to_op_errors(result.errors));
    return out;
}

}  // namespace

void qvx_rename_finalize_copy(const shell::App& app, host::CommandRequest request) {
    shell::run_as_task(app, std::move(request), [](const shell::App& a, host::CommandRequest& r) {
        shell::respond(r.reply, finalize(shell::app_state(a)));
    });
}

void qvx_rename_ignored(const shell::App& app, host::CommandRequest request) {
    shell::run_as_task(app, std::move(request), [](const shell::App& a, host::CommandRequest& r) {
        auto pairs = shell::required_arg<std::vector<RenamePair>>(r, "pairs");
        if (!pairs)
            return shell::reject_argument(r.reply, pairs.error());
        shell::respond(r.reply, rename_ignored(shell::app_state(a), *pairs));
    });
}

void qvx_rename_reset(const shell::App& app, host::CommandRequest request) {
    shell::AppState& state = shell::app_state(app);
    // A running apply stores its report in the session when it ends; dropping the session
    // under it would lose the summary and the only record undo works from.
    if (shell::current_job_kind(state.jobs) == shell::kApplyJob)
        return shell::respond_error(request.reply, shell::job_busy_error());
    // Declared outside the locked block so that the old session is destroyed when the function
    // returns, after the lock is released.
    std::optional<RenameSession> dropped;
    {
        auto session = state.rename.lock();
        dropped = std::move(*session);
        // Moving from an optional leaves it engaged, so without this the other commands would
        // still find a session, with its contents moved away.
        session->reset();
    }
    request.reply.resolve(nullptr);
}

}  // namespace qvx::folder_rename
