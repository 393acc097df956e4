/*
 * Turns the report of the last apply into the summary the interface shows, in two steps: the
 * session's data is first copied into a plain `RenameSummary`, and that copy is then written as
 * JSON. The split lets the command hold the session lock only for the copying. Names, paths and
 * messages pass through `lossy_utf8` on the way out, because file names may hold bytes that are
 * not UTF-8 and JSON text may not.
 */
#include "app/rename/summary.hpp"

#include "app/shell/language.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::folder_rename {

std::vector<OpError> issues_to_op_errors(const std::vector<Issue>& issues) {
    // Read once for the whole list, so that a language change in between cannot mix two languages
    // in it.
    const bool english = shell::ui_is_english();
    std::vector<OpError> out;
    out.reserve(issues.size());
    for (const Issue& issue : issues)
        out.push_back(to_op_error(issue, english));
    return out;
}

void write_op_errors_field(host::Json& object, const std::vector<OpError>& errors) {
    // Starts as an array, so that no errors give [] and not null; any earlier "errors" value is
    // replaced.
    host::Json list = host::Json::array();
    for (const OpError& e : errors) {
        host::Json item = host::Json::object();
        item["op"] = std::string(op_kind_tag(e.op));
        // Invalid bytes are replaced, so such a path cannot be turned back into the file's real
        // one.
        item["path"] = unicode::lossy_utf8(e.path);
        item["message"] = unicode::lossy_utf8(e.message);
        list.push_back(std::move(item));
    }
    object["errors"] = std::move(list);
}

host::Json text_array(const std::vector<std::string>& names) {
    host::Json list = host::Json::array();
    for (const std::string& name : names)
        list.push_back(unicode::lossy_utf8(name));
    return list;
}

void write_rename_pairs_field(host::Json& object, std::string_view key,
                              const std::vector<RenamePair>& pairs) {
    host::Json list = host::Json::array();
    for (const RenamePair& pair : pairs) {
        host::Json item = host::Json::object();
        item["old"] = unicode::lossy_utf8(pair.old_name);
        item["new"] = unicode::lossy_utf8(pair.new_name);
        list.push_back(std::move(item));
    }
    object[std::string(key)] = std::move(list);
}

std::optional<RenameSummary> build_rename_summary(const RenameSession& session,
                                                  SummaryLists lists) {
    // Keeps "nothing applied" apart from an apply that changed no file, which gives a summary with
    // zero counts.
    if (!session.summary)
        return std::nullopt;
    const ApplyReport& report = *session.summary;
    RenameSummary s;
    s.folder = session.folder;
    s.copy_mode = report.copy_mode;
    s.renamed = report.renamed;
    s.moved = report.moved;
    s.copied = report.copied;
    s.converted = report.converted;
    s.missing = report.missing;
    s.errors = issues_to_op_errors(report.errors);
    // The counts and errors above are always copied; only the lists that can grow with the folder
    // depend on `lists`.
    if (lists == SummaryLists::included) {
        s.renamed_pairs = report.renamed_pairs;
        s.copied_pairs = report.copied_pairs;
        s.converted_pairs = report.converted_pairs;
        s.moved_junk = report.moved_files;
        // The names come from the session's scan but the count from the report, so without a scan
        // the list is empty even if `missing` is not 0.
        if (session.scan())
            s.missing_files = session.scan()->missing;
    }
    s.log_path = report.log_path.native();
    // Looked up on disk at each call, so the answer can change as the folders appear or vanish.
    if (report.copy_mode)
        s.copy_folder = find_language_folder(std::filesystem::path(session.folder),
                                             kCopyFolderNames, shell::ui_is_english())
                            .native();
    s.finalized = session.finalized;
    s.undone = session.undone;
    return s;
}

host::Json serialize_rename_summary(const std::optional<RenameSummary>& summary,
                                    SummaryLists lists) {
    if (!summary)
        return nullptr;
    const RenameSummary& s = *summary;
    host::Json out = host::Json::object();
    out["folder"] = unicode::lossy_utf8(s.folder);
    out["mode"] = s.copy_mode ? "copy" : "rename";
    out["renamed"] = s.renamed;
    out["moved"] = s.moved;
    out["copied"] = s.copied;
    out["converted"] = s.converted;
    out["missing"] = s.missing;
    write_op_errors_field(out, s.errors);
    // Should match the value given to `build_rename_summary`: a summary built without its lists
    // would otherwise be written with empty arrays, as if no files were concerned.
    if (lists == SummaryLists::included) {
        write_rename_pairs_field(out, "renamedPairs", s.renamed_pairs);
        write_rename_pairs_field(out, "copiedPairs", s.copied_pairs);
        write_rename_pairs_field(out, "convertedPairs", s.converted_pairs);
        out["movedJunk"] = text_array(s.moved_junk);
        out["missingFiles"] = text_array(s.missing_files);
    }
    out["logPath"] = unicode::lossy_utf8(s.log_path);
    // In rename mode the key is still written, as null, unlike the lists, whose keys disappear.
    out["copyFolder"] =
        s.copy_folder ? host::Json(unicode::lossy_utf8(*s.copy_folder)) : host::Json(nullptr);
    out["finalized"] = s.finalized;
    out["undone"] = s.undone;
    return out;
}

void qvx_rename_summary(const shell::App& app, host::CommandRequest request) {
    std::optional<RenameSummary> summary;
    {
        // The lock ends with this block. The summary owns copies of everything it needs, so a long
        // list is serialised without holding up other users of the session.
        auto session = shell::app_state(app).rename.lock();
        // Without an open folder the summary stays empty and the reply is null, the same as before
        // any apply.
        if (*session)
            summary = build_rename_summary(**session);
    }
    request.reply.resolve(serialize_rename_summary(summary));
}

}  // namespace qvx::folder_rename
