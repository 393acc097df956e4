// The outcome of the last apply as the interface receives it: the `RenameSummary` built from
// the session's stored `ApplyReport`, the JSON forms of `OpError` and `RenamePair` lists that
// the undo, clean-up and finalise results share, the turning of the engine's issues into
// `OpError`s in the interface language, and `qvx_rename_summary`. Plain functions; the session
// ones are called with the rename-session lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/rename/rename_session.hpp"
#include "app/shell/app.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx::folder_rename {

struct RenameSummary {
    std::string folder;
    bool copy_mode = false;
    std::uint64_t renamed = 0;
    std::uint64_t moved = 0;
    std::uint64_t copied = 0;
    std::uint64_t converted = 0;
    std::uint64_t missing = 0;
    std::vector<OpError> errors;
    std::vector<RenamePair> renamed_pairs;
    std::vector<RenamePair> copied_pairs;
    std::vector<RenamePair> converted_pairs;
    std::vector<std::string> moved_junk;
    std::vector<std::string> missing_files;
    std::string log_path;
    std::optional<std::string> copy_folder;  // copy mode only
    bool finalized = false;
    bool undone = false;
};

// Each issue as {op, path = its name, message = its message in the interface language}.
std::vector<OpError> issues_to_op_errors(const std::vector<Issue>& issues);

// Sets object["errors"] to [{op, path, message}, ...].
void write_op_errors_field(host::Json& object, const std::vector<OpError>& errors);
// [name, ...], each name as UTF-8 text.
host::Json text_array(const std::vector<std::string>& names);
// Sets object[key] to [{old, new}, ...].
void write_rename_pairs_field(host::Json& object, std::string_view key,
                              const std::vector<RenamePair>& pairs);

// Whether a summary carries its lists of files (pairs, files set aside, files without a date)
// or only their counts: the apply-done event goes out with the counts and what the result
// screen shows, and the page asks `qvx_rename_summary` for the lists when the user opens one,
// so that a rename of a hundred thousand files does not travel as one huge event.
enum class SummaryLists { included, left_out };

// The summary of the session's stored apply; none when nothing was applied. In copy mode the
// copy folder is the current language's "renamed"/"renomeados" folder when it exists, else the
// other language's when that one does, else the current language's path all the same.
std::optional<RenameSummary> build_rename_summary(const RenameSession& session,
                                                  SummaryLists lists = SummaryLists::included);

// The summary's JSON object, or null. Without its lists, the keys "renamedPairs",
// "copiedPairs", "convertedPairs", "movedJunk" and "missingFiles" are left out.
host::Json serialize_rename_summary(const std::optional<RenameSummary>& summary,
                                    SummaryLists lists = SummaryLists::included);

// {} -> RenameSummary or null; never an error.
void qvx_rename_summary(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::folder_rename
