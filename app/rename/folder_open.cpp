#include "app/rename/folder_open.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/rename/rename_leftovers.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/rename/summary.hpp"
#include "app/shell/args.hpp"
#include "app/shell/errors.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"
#include "platform/fs.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/finalize.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/undo_record.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::folder_rename {

using shell::CmdError;

KindSet initial_kinds(const std::vector<std::string>& names) {
    KindSet bits = 0;
    for (const std::string& name : names) {
        const RenameCategory category = category_of_name(name);
        if (category == RenameCategory::media)
            return kind_bits::media;
        if (category == RenameCategory::audio)
            bits |= kind_bits::audio;
        else if (category == RenameCategory::document)
            bits |= kind_bits::document;
    }
    return bits == 0 ? kind_bits::media : bits;
}

namespace {

// A run of this folder that did not reach its end, as its opening finds it.
struct CutShort {
    std::optional<host::Json> told;  // what the page tells (once); none when told before
    bool finish = false;  // a rename run tied to the folder's log: the next rename finishes it
};

// A run of this folder that did not reach its end: what it did, as its record tells it (when a
// stop in order wrote its counts, or, after a kill, by its steps), told once, for the page to say
// how to go on. A rename run's record stays, marked told, until the next rename run finishes
// that plan; a copy run's stays, marked told, naming the copies it made for the next copy run,
// the finalise or the undo. A run whose every step ended is over: its record goes and nothing is
// told; a copy run that reached its end keeps its record, untold, for the same readers.
CutShort interrupted_apply(shell::AppState& state, const fs::Path& folder,
                           std::optional<RunProgress> run) {
    CutShort out;
    const fs::Path path = folder / std::string(kRunRecordName);
    if (!run) {
        if (!fs::exists_no_follow(path) || run_record_blocked(folder))
            return out;
        // Not readable as far as its plan (both copies): the run cannot be finished from it, but
        // it was cut short, and the user hears so. It is kept aside, never acted on.
        const bool aside = set_run_record_aside(folder);
        state.activity.info(fmt::format("registro de renomeação ilegível encontrado em {}{}",
                                        unicode::lossy_utf8(folder.string()),
                                        aside ? " (posto de lado)" : ""));
        host::Json json = host::Json::object();
        json["mode"] = "rename";
        json["files"] = 0;
        json["conversions"] = 0;
        json["stopped"] = false;
        json["unreadable"] = true;
        if (aside)
            json["recordSetAside"] = std::string(kRunRecordAsideName);
        out.told = std::move(json);
        return out;
    }
    if (run->finished()) {
        // Its last marks may not have followed their renames: they go on before the record does.
        settle_run_marks(folder, *run, renamed_stamp_service());
        remove_run_record(folder);
        return out;
    }
    out.finish = !run->plan.copy_mode;
    if (run->told || run->ended)
        return out;
    const bool stays = !mark_run_record_told(folder);
    // A record that cannot be changed (a read-only folder) is told once in this process.
    if (stays && !state.told_apply_records.lock()->insert(folder.string()).second)
        return out;

    const std::uint64_t files = run->plan.renames.size();
    const auto conversions = static_cast<std::uint64_t>(
        std::count(run->plan.convert.begin(), run->plan.convert.end(), true));
    host::Json json = host::Json::object();
    json["mode"] = run->plan.copy_mode ? "copy" : "rename";
    json["files"] = files;
    json["conversions"] = conversions;
    json["stopped"] = run->stopped.has_value();
    if (stays)
        json["recordStays"] = std::string(kRunRecordName);
    // Stretches of the record that could not be read: their steps were settled by the disk.
    if (run->damaged > 0)
        json["damaged"] = run->damaged;
    if (!run->lost.empty()) {
        host::Json lost = host::Json::array();
        for (const std::size_t i : run->lost)
            lost.push_back(unicode::lossy_utf8(run->plan.renames[i].old_name));
        json["notFound"] = std::move(lost);
    }
    RunCounts done = run->stopped.value_or(RunCounts{});
    if (!run->plan.copy_mode) {  // the record's own steps say what a rename run did
        done.renamed = run->renamed();
        done.converted = run->converted();
        done.moved = run->moved();
    }
    if (run->stopped) {
        json["renamed"] = done.renamed;
        json["copied"] = done.copied;
        json["converted"] = done.converted;
        json["moved"] = done.moved;
        json["errors"] = done.errors;
        state.activity.info(fmt::format(
            "renomeação interrompida ao sair encontrada em {}: {} renomeado(s), {} copiado(s), "
            "{} convertido(s) de {} arquivo(s)",
            unicode::lossy_utf8(folder.string()), done.renamed, done.copied, done.converted,
            files));
    } else {
        if (!run->plan.copy_mode) {
            json["renamed"] = done.renamed;
            json["converted"] = done.converted;
            json["moved"] = done.moved;
        }
        state.activity.info(
            fmt::format("renomeação interrompida antes do fim encontrada em {}: {} arquivo(s)",
                        unicode::lossy_utf8(folder.string()), files));
    }
    out.told = std::move(json);
    return out;
}

std::expected<host::Json, CmdError> open_rename_session(
    const shell::App& app, const std::string& folder,
    const std::optional<std::vector<std::string>>& only_files,
    const std::optional<std::vector<std::string>>& already_converted) {
    shell::AppState& state = shell::app_state(app);
    const fs::Path path(folder);

    const auto st = fs::stat(path, true);
    if (!st || st->type != fs::FileType::directory)
        return std::unexpected(shell::not_found_error(folder));

    // Recovery renames files in the folder: it must never run beside an apply of it.
    if (shell::current_job_kind(state.jobs) == shell::kApplyJob)
        return std::unexpected(shell::job_busy_error());

    // Our own temporaries of a run that a crash cut short.
    remove_rename_leftovers(path, shell::current_job_kind(state.jobs).has_value());

    // A finalise or an undo killed midway is finished first: each knows which files under
    // temporary names are its own, which the recovery below would otherwise give back under
    // the wrong names. Under the session lock, so that neither runs beside a finalise or an
    // undo of this process.
    std::optional<FinalizeResult> finalized;
    std::optional<UndoResult> undone;
    {
        const auto lock = state.rename.lock();
        const auto stopping = [&state] { return state.stopping.load(); };
        finalized = complete_interrupted_finalize(path, renamed_stamp_service(), {}, stopping);
        if (finalized && finalized->stopped)
            finalized.reset();  // the process is ending: the next opening finishes and tells
        // Tried at every opening of the folder until it is done: a record left because the
        // folder could not be written then is finished once it can.
        undone = complete_interrupted_undo(path, renamed_stamp_service(), {}, stopping);
    }
    if (finalized && finalized->record_set_aside)
        state.activity.info(fmt::format(
            "registro de conferência de cópias interrompida ilegível posto de lado em {}: {}",
            unicode::lossy_utf8(folder), issue_message(finalized->errors[0], false)));
    else if (finalized)
        state.activity.info(fmt::format(
            "conferência de cópias interrompida concluída em {}: {} original(is) apagado(s), "
            "{} promovido(s), {} erro(s)",
            unicode::lossy_utf8(folder), finalized->deleted_originals, finalized->promoted,
            finalized->errors.size()));
    const bool set_aside = undone && !undone->errors.empty() &&
                           std::holds_alternative<issue::RecordSetAside>(undone->errors[0].kind);
    if (set_aside)
        state.activity.info(fmt::format(
            "registro de desfazer interrompido ilegível ou que não é desta pasta posto de lado em "
            "{}: {} ({} foto(s) talvez fora do nome antigo)",
            unicode::lossy_utf8(folder), issue_message(undone->errors[0], false),
            undone->errors.size() - 1));
    else if (undone)
        state.activity.info(
            fmt::format("desfazer interrompido {} em {}: {} revertido(s), {} devolvido(s) da "
                        "subpasta, {} sem volta, {} erro(s)",
                        undone->unfinished ? "não concluído (tentado de novo na próxima abertura)"
                                           : "concluído",
                        unicode::lossy_utf8(folder), undone->renames_undone, undone->moved_back,
                        undone->unrecoverable, undone->errors.size()));

    // The run's own record is read before any file is given back by its name: only it knows
    // where its temporaries go (in a chain, an old name is another photo's new one).
    std::optional<RunProgress> run = read_run_record(path);
    RunTemporaries run_temporaries;
    if (run && !(undone && undone->unfinished))
        run_temporaries = give_back_run_temporaries(path, *run, renamed_stamp_service());

    // While an undo's record stays, files under ".tmp_rename_" names may be that undo's, on
    // their way to names only its record knows: giving them back by their names would put a
    // photo under the wrong one for good. They wait for the opening that finishes the undo. A
    // record set aside names none: its temporaries get their visible names back here.
    std::vector<std::string> keep = undo_temporaries_in(path);
    keep.insert(keep.end(), run_temporaries.waiting.begin(), run_temporaries.waiting.end());
    RecoveryReport recovery =
        undone && undone->unfinished
            ? RecoveryReport{}
            : recover_interrupted_renames(path, only_files.value_or(std::vector<std::string>{}),
                                          keep);
    for (auto* names : {&run_temporaries.back, &run_temporaries.placed})
        recovery.recovered.insert(recovery.recovered.begin(), names->begin(), names->end());
    // A photo still under a temporary name of the run is named where it is.
    recovery.recovery_failed.insert(recovery.recovery_failed.end(), run_temporaries.waiting.begin(),
                                    run_temporaries.waiting.end());
    if (!recovery.recovered.empty() || !recovery.recovery_failed.empty())
        state.activity.info(fmt::format(
            "recuperação de renomeação interrompida em {}: {} devolvido(s), {} falha(s)",
            unicode::lossy_utf8(folder), recovery.recovered.size(),
            recovery.recovery_failed.size()));

    for (const auto* list : {&only_files, &already_converted}) {
        if (!*list)
            continue;
        for (const std::string& entry : **list)
            if (!is_safe_relative_path(entry))
                return std::unexpected(shell::invalid_argument_error(entry));
    }

    const CutShort cut_short = interrupted_apply(state, path, std::move(run));

    std::vector<std::string> names;
    std::optional<NameSet> only_set;
    if (only_files) {
        only_set.emplace();
        for (const std::string& entry : *only_files)
            if (only_set->insert(entry).second)
                names.push_back(entry);
    } else {
        names = list_folder_files(path);
    }

    const KindSet kinds = initial_kinds(names);
    const bool skip_stamped = shell::settings_snapshot(state).skip_stamped;
    NameSet converted_set;
    if (already_converted)
        converted_set.insert(already_converted->begin(), already_converted->end());

    {
        auto session = state.rename.lock();
        *session = RenameSession(folder, std::move(converted_set), std::move(only_set),
                                 skip_stamped, kinds);
        (*session)->finishes_cut_short = cut_short.finish;
    }

    std::array<std::uint64_t, 5> by_kind{};
    for (const std::string& name : names)
        ++by_kind[static_cast<std::size_t>(file_kind(name, category_of_name(name)))];

    host::Json info = host::Json::object();
    info["folder"] = unicode::lossy_utf8(folder);
    info["recovered"] = text_array(recovery.recovered);
    info["recoveryFailed"] = text_array(recovery.recovery_failed);
    info["fileCount"] = names.size();
    host::Json counts = host::Json::object();
    for (std::size_t k = 0; k < by_kind.size(); ++k)
        counts[std::string(kind_name(static_cast<FileKind>(k)))] = by_kind[k];
    info["countsByKind"] = std::move(counts);
    host::Json initial = host::Json::array();
    for (FileKind kind : kinds_in_set(kinds))
        initial.push_back(std::string(kind_name(kind)));
    info["initialKinds"] = std::move(initial);
    info["onlyFiles"] = only_files.has_value();
    // What the opening finished of a finalise or an undo that was cut short.
    if (finalized) {
        host::Json done = host::Json::object();
        done["deletedOriginals"] = finalized->deleted_originals;
        done["promoted"] = finalized->promoted;
        done["moved"] = finalized->moved;
        write_op_errors_field(done, issues_to_op_errors(finalized->errors));
        // Set aside unread: nothing was finished, only its warning is told.
        if (finalized->record_set_aside)
            done["recordSetAside"] = true;
        info["finalizeCompleted"] = std::move(done);
    }
    if (cut_short.told)
        info["applyInterrupted"] = *cut_short.told;
    // Nothing can be recorded there: a run stopped or cut short would go untold.
    if (run_record_blocked(path))
        info["applyRecordBlocked"] = std::string(kRunRecordName);
    if (undone) {
        host::Json done = host::Json::object();
        done["renamesUndone"] = undone->renames_undone;
        done["movedBack"] = undone->moved_back;
        done["unrecoverable"] = undone->unrecoverable;
        done["convertedOriginals"] = undone->converted_originals;
        // Not finished: the record stays (named for the user) and the next opening tries again.
        done["unfinished"] = undone->unfinished;
        if (undone->unfinished)
            done["record"] = std::string(kUndoRecordName);
        write_op_errors_field(done, issues_to_op_errors(undone->errors));
        info["undoCompleted"] = std::move(done);
    }
    return info;
}

}  // namespace

void qvx_folder_open(const shell::App& app, host::CommandRequest request) {
    shell::run_as_task(app, std::move(request), [](const shell::App& a, host::CommandRequest& r) {
        auto folder = shell::required_arg<std::string>(r, "folder");
        if (!folder)
            return shell::reject_argument(r.reply, folder.error());
        auto only = shell::optional_arg<std::vector<std::string>>(r, "onlyFiles");
        if (!only)
            return shell::reject_argument(r.reply, only.error());
        auto converted = shell::optional_arg<std::vector<std::string>>(r, "alreadyConverted");
        if (!converted)
            return shell::reject_argument(r.reply, converted.error());
        shell::respond(r.reply, open_rename_session(a, *folder, *only, *converted));
    });
}

}  // namespace qvx::folder_rename
