/*
 * Reads the two optional arguments inside a task, blocks there on the host's folder dialog, and
 * resolves the reply with a path or null. The blocking function knows nothing of requests or
 * replies, so argument errors are answered in the command before any dialog opens.
 */
#include "app/shell/folder_dialog.hpp"

#include "app/shell/args.hpp"
#include "app/shell/errors.hpp"
#include "app/shell/reply.hpp"
#include "platform/fs.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

std::optional<std::string> pick_folder_dialog(const App& app, std::optional<std::string> title,
                                              std::optional<std::string> default_path) {
    host::FolderDialog dialog;
    dialog.title = std::move(title);
    if (default_path) {
        // The path is moved into the dialog only after this check has read it; a failed stat
        // leaves the dialog's own default in force and does not fail the call.
        const auto st = fs::stat(*default_path, /*follow=*/true);
        if (st && st->type == fs::FileType::directory)
            dialog.default_path = std::move(default_path);
    }
    auto chosen = app.host().pick_folder(dialog);
    if (!chosen)
        return std::nullopt;
    return unicode::lossy_utf8(*chosen);
}

void qvx_pick_folder(const App& app, host::CommandRequest request) {
    run_as_task(
        app, std::move(request),
        [](const App& a, host::CommandRequest& req) {
            // Each argument is checked in turn and the first bad one ends the task with its own
            // reply, so a request is never answered twice.
            auto title = optional_arg<std::string>(req, "title");
            if (!title)
                return reject_argument(req.reply, title.error());
            auto default_path = optional_arg<std::string>(req, "defaultPath");
            if (!default_path)
                return reject_argument(req.reply, default_path.error());
            auto chosen = pick_folder_dialog(a, std::move(*title), std::move(*default_path));
            req.reply.resolve(chosen ? host::Json(*chosen) : host::Json(nullptr));
        },
        [](host::Reply& reply, const std::string& what) {
            respond_error(reply, io_cmd_error_text(what));
        });
}

}  // namespace qvx::shell
