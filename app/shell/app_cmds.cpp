/*
 * These handlers answer the application-level commands, reading the shared state and asking the
 * host for desktop actions through the App they receive. Each one settles its request through
 * `request.reply` before it returns. A path is decoded first by `path_argument`, which has already
 * answered when it gives nothing, so its callers just return. Failures of the file system, the
 * host or the history store are turned into command errors by `respond_error`.
 */
#include "app/shell/app_cmds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/shell/args.hpp"
#include "app/shell/free_space.hpp"
#include "app/shell/history_store.hpp"
#include "app/shell/language.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/reply.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

namespace {

// A Linux path can hold bytes that are not UTF-8, which JSON text cannot carry. After a lossy
// conversion the text may no longer name the same file.
std::string lossy_path(const fs::Path& path) {
    return unicode::lossy_utf8(path.native());
}

// The path argument, or the argument error already answered.
std::optional<std::string> path_argument(host::CommandRequest& request) {
    auto path = required_arg<std::string>(request, "path");
    if (!path) {
        reject_argument(request.reply, path.error());
        return std::nullopt;
    }
    return std::move(*path);
}

// Opens or reveals the existing path argument through the desktop (`action` is the host's
// open_path or reveal_path) and answers the request.
void hand_path_to_desktop(const App& app, host::CommandRequest& request,
                          host::Status (host::Host::*action)(const std::string&)) {
    const auto path = path_argument(request);
    if (!path)
        return;
    // The link is followed, so a link whose target is gone is answered as not found and never
    // reaches the desktop.
    if (!fs::stat(*path, true)) {
        respond_error(request.reply, not_found_error(*path));
        return;
    }
    if (auto done = (app.host().*action)(*path); !done) {
        respond_error(request.reply, opener_cmd_error(done.error()));
        return;
    }
    request.reply.resolve(nullptr);
}

}  // namespace

void qvx_version(const App&, host::CommandRequest request) {
    request.reply.resolve(host::Json(std::string(kAppVersion)));
}

// The JSON object keeps insertion order and the test compares the dumped text, so the order of
// these assignments is part of the answer.
void qvx_app_info(const App& app, host::CommandRequest request) {
    const AppState& state = app_state(app);
    host::Json info = host::Json::object();
    info["version"] = std::string(kAppVersion);
    info["platform"] = "linux";
    info["lang"] = ui_language_tag();
    info["provider"] = std::string(state.provider_name);
    info["activityLogPath"] = lossy_path(state.activity.path());
    info["configDir"] = lossy_path(state.config_dir);
    request.reply.resolve(std::move(info));
}

void qvx_language(const App&, host::CommandRequest request) {
    request.reply.resolve(host::Json(ui_language_tag()));
}

void qvx_open_path(const App& app, host::CommandRequest request) {
    hand_path_to_desktop(app, request, &host::Host::open_path);
}

void qvx_reveal_path(const App& app, host::CommandRequest request) {
    hand_path_to_desktop(app, request, &host::Host::reveal_path);
}

void qvx_free_space(const App&, host::CommandRequest request) {
    const auto path = path_argument(request);
    if (!path)
        return;
    const auto bytes = free_space_bytes(*path);
    // When no figure can be had the call still succeeds, with null, so the page must handle null
    // apart from zero bytes.
    request.reply.resolve(bytes ? host::Json(*bytes) : host::Json(nullptr));
}

void qvx_open_activity_log(const App& app, host::CommandRequest request) {
    const fs::Path& path = app_state(app).activity.path();
    // A bare file name has no parent, and there is then no folder to create.
    if (path.has_parent_path()) {
        if (auto made = fs::create_dirs(path.parent_path()); !made) {
            respond_error(request.reply, io_cmd_error(made.error()));
            return;
        }
    }
    // Opening creates the log if it is absent, so that the desktop has a file to show. Without
    // O_TRUNC an existing log keeps its text, and the descriptor is closed at once because nothing
    // is written here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        respond_error(request.reply, io_cmd_error(fs::OsError{errno}));
        return;
    }
    ::close(fd);
    if (auto opened = app.host().open_path(lossy_path(path)); !opened) {
        respond_error(request.reply, opener_cmd_error(opened.error()));
        return;
    }
    request.reply.resolve(nullptr);
}

void qvx_known_devices(const App& app, host::CommandRequest request) {
    // The rows are built inside `with`, while the store is accessible, and only the finished rows
    // leave it for the JSON step.
    const auto rows =
        app_state(app).history.with([](const HistoryStore& h) { return known_device_rows(h); });
    request.reply.resolve(known_devices_json(rows));
}

void qvx_forget_all_devices(const App& app, host::CommandRequest request) {
    if (auto forgotten = forget_all_devices(app_state(app)); !forgotten) {
        respond_error(request.reply, io_cmd_error_text(forgotten.error()));
        return;
    }
    // An empty row list goes through the same function as `qvx_known_devices`, so both commands
    // answer in one shape.
    request.reply.resolve(known_devices_json({}));
}

void qvx_quit(const App& app, host::CommandRequest request) {
    // `quit_app` returns to its caller, which is why the request can still be answered after it.
    quit_app(app);
    request.reply.resolve(nullptr);
}

}  // namespace qvx::shell
