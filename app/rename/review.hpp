// The review of a scanned folder: the `RenameReview` report (sent by the scan's done event and
// answered by the review commands), the rows of one review category, checking and unchecking
// names, and the prefix preview. All five commands run on the thread that delivers the
// request; the four that read the session hold the rename-session lock for their whole work
// (taking the settings lock inside it) and never touch the job slot, so they also answer while
// a job runs.
#pragma once

#include <expected>

#include "app/rename/rename_session.hpp"
#include "app/shell/app.hpp"
#include "app/shell/args.hpp"
#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/naming.hpp"

namespace qvx::shell {

// A review category: one of the seven names, or a one-key object naming one with a null value.
template <>
struct ArgDecoder<ReviewCategory> {
    static std::expected<ReviewCategory, std::string> decode(const Json& v);
};

}  // namespace qvx::shell

namespace qvx::folder_rename {

// The review report of the session's stored scan, with the current settings and language;
// "noScan" when the session has no scan. The caller holds the rename-session lock.
std::expected<host::Json, shell::CmdError> build_review(shell::AppState& state,
                                                        const RenameSession& session);

// {} -> RenameReview.
void qvx_review_get(const shell::App& app, host::CommandRequest request);
// {category, convertHeic?} -> [{old, new, checked, selectable, path}].
void qvx_review_list(const shell::App& app, host::CommandRequest request);
// {names, checked} -> RenameReview; drops the prepared plan.
void qvx_review_set_checked(const shell::App& app, host::CommandRequest request);
// {category, checked} -> RenameReview; only "renames", "junk" and "suffixed" can be set.
void qvx_review_set_category(const shell::App& app, host::CommandRequest request);
// {prefix} -> {sanitized, example}.
void qvx_prefix_example(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::folder_rename
