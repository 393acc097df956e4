/*
 * Answers the two commands that can follow an applied rename run: one puts the old names back, the
 * other deletes the log and the files the run set aside. Both run as tasks, refuse while a job is
 * running, and then hold the lock on the shared rename session for their whole length. The
 * session's summary drives both, and its `undone` and `finalized` marks decide what is still
 * allowed or left to delete. Undo sets `undone` and drops the plan, whereas clean-up only reads
 * the session, so after an undo it has no set-aside files to delete. A problem that stops a
 * command becomes an error reply, while trouble with single files is listed inside a successful
 * one.
 */
#include "app/rename/undo_cmds.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <map>

#include "app/rename/free_memory.hpp"
#include "app/rename/rename_session.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/rename/summary.hpp"
#include "app/shell/job_cmds.hpp"
#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "platform/fs.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/undo_record.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::folder_rename {

using shell::CmdError;

namespace {

// The session with an applied run, or the error that the undo and clean-up answer first.
std::expected<RenameSession*, CmdError> applied_session(std::optional<RenameSession>& session) {
    // The order matters: the summary can be looked at only once a session is known to exist, and
    // "no scan" is the more basic answer of the two.
    if (!session)
        return std::unexpected(shell::no_scan_error());
    if (!session->summary)
        return std::unexpected(shell::no_summary_error());
    // Points into the caller's locked optional, so it may be used only while that lock is held and
    // the session is not replaced.
    return &*session;
}

// Why an undo did not start, in the interface's language: which file or folder was at fault,
// and that nothing was changed.
std::string undo_refusal_text(const UndoRefused& refused, const std::string& folder, bool english) {
    // Only the texts for the record and for a folder that cannot be opened quote this reason; the
    // other two name the folder's path instead.
    const std::string why = os_refusal_reason(refused.error.code, english);
    switch (refused.why) {
        case UndoRefused::Why::record:
            return english ? fmt::format(
                                 "The undo did not start: its record {} (a hidden file in the "
                                 "folder) cannot be written there ({}). Nothing was changed. "
                                 "Make the folder writable (a disk not full, not read-only) "
                                 "and undo again; the old names are in {}.",
                                 kUndoRecordName, why, kRenameLogName)
                           : fmt::format(
                                 "O desfazer não começou: o seu registro {} (um arquivo "
                                 "oculto na pasta) não pode ser gravado ali ({}). Nada foi "
                                 "alterado. Deixe a pasta gravável (disco com espaço, não "
                                 "somente leitura) e desfaça de novo; os nomes antigos estão "
                                 "em {}.",
                                 kUndoRecordName, why, kRenameLogName);
        case UndoRefused::Why::other_run:
            return english ? fmt::format(
                                 "The undo did not start: the folder's path {} is a link now, "
                                 "where the run found a folder, so it is not the folder as the "
                                 "run left it. Nothing was changed. If you moved the folder, "
                                 "put it back at this path (in place of the link), then undo "
                                 "again.",
                                 folder)
                           : fmt::format(
                                 "O desfazer não começou: o caminho da pasta {} agora é um "
                                 "link, onde a execução encontrou uma pasta, então não é a "
                                 "pasta como a execução a deixou. Nada foi alterado. Se você "
                                 "moveu a pasta, devolva-a a este caminho (no lugar do link) e "
                                 "desfaça de novo.",
                                 folder);
        case UndoRefused::Why::folder:
            // A missing folder gets its own advice. Another code, such as EACCES, falls through to
            // the general text, which quotes the system's reason.
            if (refused.error.code == ENOENT)
                return english ? fmt::format(
                                     "The undo did not start: the folder {} is no longer there. "
                                     "If you renamed or moved it, give it back its name and "
                                     "place, then undo again. Nothing was changed.",
                                     folder)
                               : fmt::format(
                                     "O desfazer não começou: a pasta {} não está mais ali. Se "
                                     "você a renomeou ou moveu, devolva o nome e o lugar dela e "
                                     "desfaça de novo. Nada foi alterado.",
                                     folder);
            [[fallthrough]];
        default:
            return english ? fmt::format(
                                 "The undo did not start: the folder cannot be opened ({}). "
                                 "Nothing was changed. Check that its disk is connected and "
                                 "that you may open it, then undo again.",
                                 why)
                           : fmt::format(
                                 "O desfazer não começou: a pasta não pode ser aberta ({}). "
                                 "Nada foi alterado. Confira se o disco está conectado e se "
                                 "você pode abri-la, e desfaça de novo.",
                                 why);
    }
}

// Undoes the applied run and replies with its counts. Preconditions are checked from the cheapest
// up, and the session changes only after `undo_last_run` has returned a result, so a refusal
// leaves it ready for another try.
std::expected<host::Json, CmdError> undo(shell::AppState& state) {
    // Asked before the session lock is taken, so a busy job slot is answered without waiting for
    // the session.
    if (auto idle = shell::ensure_no_job(state); !idle)
        return std::unexpected(idle.error());
    const bool english = shell::ui_is_english();
    // Held until the function returns: `session` below refers into the locked value, and no other
    // command can change the run while its files are being renamed back.
    auto locked = state.rename.lock();
    auto found = applied_session(*locked);
    if (!found)
        return std::unexpected(found.error());
    RenameSession& session = **found;
    // An undo works once per run, and not after the run was finalized; either mark makes the
    // request invalid.
    if (session.undone || session.finalized)
        return std::unexpected(shell::invalid_argument_error("undo"));

    // The process ending stops it between two files; its next opening finishes it.
    const auto done =
        undo_last_run(std::filesystem::path(session.folder), *session.summary, english,
                      renamed_stamp_service(), {}, [&state] { return state.stopping.load(); });
    if (!done) {
        // Nothing was touched: the run stays as it was, and can be undone once the folder is
        // back or its record can be written.
        const UndoRefused& refused = done.error();
        // Answered before a text is built, because `undo_refusal_text` has no case for it and its
        // default would wrongly say that the folder cannot be opened.
        if (refused.why == UndoRefused::Why::unfinished)
            return std::unexpected(shell::unfinished_undo_error());
        // A path on disk need not be valid UTF-8, but the reply's text must be, hence the lossy
        // conversion for display; the undo itself was given the unconverted path.
        const std::string text =
            undo_refusal_text(refused, unicode::lossy_utf8(session.folder), english);
        // The same test that picks the "no longer there" text, so code and message agree; the
        // other refusals are answered as I/O errors.
        if (refused.why == UndoRefused::Why::folder && refused.error.code == ENOENT)
            return std::unexpected(CmdError{"notFound", text});
        return std::unexpected(shell::io_cmd_error_text(text));
    }
    const UndoResult& result = *done;
    if (session.summary->copy_mode)  // its copies are gone: no later copy run takes them
        remove_copy_run_record(std::filesystem::path(session.folder));
    // Set even when `result.errors` is not empty: a partly successful undo counts as done, and a
    // second request is refused.
    session.undone = true;
    // The plan was made for the folder as the run found it; another apply needs a new prepare.
    session.plan.reset();
    session.clashes.reset();
    // This line is in Portuguese whatever the interface language is; `english` affects only the
    // undo and the texts sent back.
    state.activity.info(fmt::format(
        "desfazer em {}: {} revertido(s), {} devolvido(s) da subpasta, {} sem volta, {} erro(s)",
        unicode::lossy_utf8(session.folder), result.renames_undone, result.moved_back,
        result.unrecoverable, result.errors.size()));

    host::Json out = host::Json::object();
    out["renamesUndone"] = result.renames_undone;
    out["movedBack"] = result.moved_back;
    out["unrecoverable"] = result.unrecoverable;
    out["convertedOriginals"] = result.converted_originals;
    write_op_errors_field(out, issues_to_op_errors(result.errors));
    return out;
}

// The files that do not keep an emptied set-aside folder alive (exact names).
bool is_system_file(std::string_view name) {
    // The comparison is case-sensitive, so a file called "thumbs.db" counts as the user's and
    // keeps the folder.
    return name == "desktop.ini" || name == ".DS_Store" || name == "Thumbs.db";
}

// Deletes the set-aside folder when nothing but system files is left in it.
void remove_if_only_system_files(const std::filesystem::path& junk) {
    // Names are gathered first and deleted later, so one foreign entry saves everything: with
    // ".DS_Store" and "a.mov" inside, neither is touched. An empty folder gives an empty list and
    // goes straight to removal.
    std::vector<std::string> names;
    {
        // The inner block ends the listing before the deletions start, so the folder is not
        // changed while it is being read. A folder that cannot be listed is left alone.
        FolderListing listing(junk);
        if (!listing.ok())
            return;
        while (auto name = next_entry_name(listing)) {
            if (!is_system_file(*name))
                return;
            names.push_back(std::move(*name));
        }
    }
    // Failures are ignored here and never reach the reply; at worst a system file or the folder
    // itself stays behind.
    for (const std::string& name : names)
        (void)fs::unlink_file(junk / name);
    (void)fs::remove_dir(junk);
}

// Deletes the run's log, then each set-aside file, then the folders this emptied. A failed
// deletion is noted and the work goes on. The session is left unchanged, so the command can be
// repeated: what is already gone is skipped without an error.
std::expected<host::Json, CmdError> cleanup(shell::AppState& state) {
    if (auto idle = shell::ensure_no_job(state); !idle)
        return std::unexpected(idle.error());
    const bool english = shell::ui_is_english();
    auto locked = state.rename.lock();
    auto found = applied_session(*locked);
    if (!found)
        return std::unexpected(found.error());
    const RenameSession& session = **found;
    const ApplyReport& report = *session.summary;
    const std::filesystem::path folder(session.folder);
    // An undo cut short is finished first: the clean-up would delete the companions it brings
    // back and the log it writes its lines to.
    if (has_unfinished_undo(folder))
        return std::unexpected(shell::unfinished_undo_error());

    // Stays empty after an undo, and for a copy run that was not finalized; then only the log is
    // deleted. Otherwise the names come from `moved_files` for a run in place, or from
    // `finalized_names` for a finalized copy run.
    std::vector<std::string> set_aside;
    if (!session.undone) {
        if (!report.copy_mode)
            set_aside = report.moved_files;
        else if (session.finalized)
            set_aside = session.finalized_names;
    }

    std::vector<Issue> issues;
    // A log that is already missing is no error, and one that cannot be deleted does not stop the
    // files below from being handled.
    if (fs::exists_no_follow(report.log_path))
        if (auto removed = fs::unlink_file(report.log_path); !removed)
            issues.push_back(op_error(OpKind::log, "", removed.error()));

    // Set-aside folder by parent folder, so that files sharing a parent need one lookup; it also
    // remembers which folders to tidy at the end.
    std::map<std::string, std::filesystem::path> junk_folders;
    for (const std::string& entry : set_aside) {
        const std::string parent(folder_part(entry));
        // The extra 1 skips the slash: for "trip/a.mov" with parent "trip", the name starts at 4 +
        // 1 = 5, giving "a.mov". An entry without a parent is already the bare name.
        const std::string file = parent.empty() ? entry : entry.substr(parent.size() + 1);
        auto it = junk_folders.find(parent);
        if (it == junk_folders.end()) {
            std::filesystem::path junk = find_language_folder(join_relative_path(folder, parent),
                                                              kLivePhotoFolderNames, english);
            // Only a real folder: never a file reached through a link at the folder's name.
            const auto st = fs::stat(junk, false);
            // Nothing is stored for a rejected folder, so its files are skipped silently and the
            // tidying loop never visits it.
            if (!st || st->type != fs::FileType::directory)
                continue;
            it = junk_folders.emplace(parent, std::move(junk)).first;
        }
        const std::filesystem::path target = it->second / file;
        if (!fs::exists_no_follow(target))
            continue;
        if (auto removed = fs::unlink_file(target); !removed) {
            const std::string junk_name = it->second.filename().string();
            // The issue names the file where it lies now, not as the entry has it: "trip/a.mov" is
            // reported with the set-aside folder's name between "trip" and "a.mov".
            issues.push_back(op_error(
                OpKind::remove,
                parent.empty() ? junk_name + "/" + file : parent + "/" + junk_name + "/" + file,
                removed.error()));
        }
    }
    // Runs after the whole loop because several entries can share one folder. A file that could
    // not be deleted is still listed there and so keeps its folder.
    for (const auto& [parent, junk] : junk_folders)
        remove_if_only_system_files(junk);

    host::Json out = host::Json::object();
    write_op_errors_field(out, issues_to_op_errors(issues));
    return out;
}

}  // namespace

void qvx_rename_undo(const shell::App& app, host::CommandRequest request) {
    shell::run_as_task(app, std::move(request), [](const shell::App& a, host::CommandRequest& r) {
        // The reply goes out before memory is given back, so the caller does not wait for that;
        // `undo` has returned by then, and its session lock is released.
        shell::respond(r.reply, undo(shell::app_state(a)));
        return_free_memory();  // the plan, the log's text and the undo's own lists
    });
}

// The job check and the session lock sit inside `cleanup`, so they happen when the task runs, not
// when the command arrives.
void qvx_rename_cleanup(const shell::App& app, host::CommandRequest request) {
    shell::run_as_task(app, std::move(request), [](const shell::App& a, host::CommandRequest& r) {
        shell::respond(r.reply, cleanup(shell::app_state(a)));
    });
}

}  // namespace qvx::folder_rename
