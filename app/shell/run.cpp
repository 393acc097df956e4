#include "app/shell/run.hpp"

#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "app/device/device_watcher.hpp"
#include "app/shell/app_config.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/folders.hpp"
#include "app/shell/language.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/start_failure.hpp"
#include "app/shell/stop_in_order.hpp"
#include "app/shell/window.hpp"
#include "app/ui_embedded.hpp"
#include "app/update/install_at_exit.hpp"
#include "app/update/update_thread.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/start_failure_dialog.hpp"
#include "platform/host/single_instance.hpp"
#include "platform/host/stop_signals.hpp"
#include "platform/open_files.hpp"
#include "platform/utf8_locale.hpp"

extern char** environ;

namespace qvx::shell {

namespace {

int fail_start(const std::string& why) {
    // Nothing of the user's is being changed: a stop signal may end the process at once again,
    // also while the dialog below waits for the user.
    host::release_stop_signals();
    std::fprintf(stderr, "%s\n", start_failure_line(why).c_str());
    // Started from a menu, nobody reads standard error.
    host::show_start_failure(
        pick("Não foi possível iniciar o Quonderavelix", "Quonderavelix could not start"), why);
    return 1;
}

std::string program_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

// Reads the built-in configuration on a thread of its own with an 8 MiB stack.
struct ConfigJob {
    std::expected<BuiltInConfig, std::string> result = std::unexpected(std::string("not read"));
};

void* read_config(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->result = parse_built_in_config(ui::kBuiltInConfigText);
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string(e.what()));
    }
    return nullptr;
}

void flush_logs() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
}

// From now on a stop signal ends the application in order (until now it waited, blocked).
void watch_stop_signals(const App& app, std::unique_ptr<host::StopSignalWatch>& watch) {
    auto started = host::StopSignalWatch::start([&app](int) { quit_in_order(app); });
    if (started) {
        watch = std::move(*started);
        return;
    }
    // Rather than a program that no logout can end: a signal ends it at once, as before.
    diagnostic_logger("quonderavelix_lib::shell")
        ->warn("sinais de término sem vigia ({}): terminam o programa de imediato",
               started.error());
    host::release_stop_signals();
}

void start_again(const std::string& program) {
    if (program.empty())
        return;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // The new process starts with no signal blocked, as if started from the desktop.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return;
    if (host::unblock_in_spawned(attributes)) {
        pid_t pid = 0;
        posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
}

}  // namespace

int run(const std::vector<std::string>& args, const RunOptions& options) {
    // A download keeps each unpublished copy open until its batch is durable.
    fs::raise_open_file_limit();
    const env::EnvLookup env = env::process_env();
    auto folders = resolve_app_folders(env);
    if (!folders)
        return fail_start(folders.error());

    // 1. One instance: a later launch hands its arguments over and ends here.
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    auto claim = host::claim_single_instance(folders->instance, kAppIdentifier, args,
                                             ec ? std::string() : cwd.string());
    if (!claim)
        return fail_start(claim.error());
    if (std::holds_alternative<host::HandedOver>(*claim))
        return 0;
    auto guard = std::move(std::get<std::unique_ptr<host::InstanceGuard>>(*claim));

    // 2. The built-in configuration.
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, read_config, &job) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the built-in configuration could not be created: %s\n",
                     job.result.error().c_str());
        return 101;
    }
    const BuiltInConfig& config = *job.result;

    // 3. The desktop host.
    host::GtkHostConfig host_config;
    host_config.title = config.window.title;
    host_config.width = config.window.width;
    host_config.height = config.window.height;
    host_config.min_width = config.window.min_width;
    host_config.min_height = config.window.min_height;
    host_config.files = ui::kEmbeddedUiFiles;
    host_config.start_page = config.window.url;
    host_config.content_security_policy = content_security_policy(config);
    host_config.app_name = config.product_name;
    host_config.app_id = config.identifier;
    host_config.autostart_folder = folders->autostart.string();
    host_config.program_path = program_path();
    host_config.icon_folder = (folders->cache / "icons").string();
    host_config.warn = [](const std::string& text) {
        diagnostic_logger("quonderavelix_lib::host")->warn("{}", text);
    };
    host_config.console_to_stdout = options.console_to_stdout || options.automation;
    host_config.extra_page_script = options.extra_page_script;
    // Without a system locale, numbers and dates follow the interface language.
    host_config.page_locale_without_system_locale = ui_is_english() ? "en-US" : "pt-BR";
    host_config.automation = options.automation;
    host_config.folder_dialog_answers = options.folder_dialog_answers;
    auto created = host::GtkHost::create(std::move(host_config));
    if (!created)
        return fail_start(created.error());
    host::GtkHost& gtk = **created;
    // After the toolkit took the user's locale: phones' file names keep their letters.
    (void)locale::use_utf8_character_type();
    if (options.on_host)
        options.on_host(&gtk);

    // The update service exists before set-up, so that the exit can install what it holds.
    const auto updates = update::make_update_service(config, args, folders->cache / "updates");

    TaskPool tasks;
    std::unique_ptr<App> app;
    std::unique_ptr<host::StopSignalWatch> stop_watch;
    // A later launch shows the window; it is answered once set-up has run.
    guard->listen([&gtk, &app] {
        gtk.post([&app] {
            if (app)
                on_second_instance(*app);
        });
    });

    // 4. Set-up once the hidden window exists, then the loop.
    auto code = gtk.run([&]() -> host::Status {
        auto made = setup({.host = gtk,
                           .tasks = tasks,
                           .env = env,
                           .hooks = {.start_device_watcher = &start_device_watcher,
                                     .start_update_thread = &update::start_update_thread},
                           .update = updates});
        if (!made)
            return std::unexpected(made.error());
        app = std::move(*made);
        watch_stop_signals(*app, stop_watch);
        if (options.extra_commands) {
            auto callbacks = app_callbacks(*app);
            auto dispatch = callbacks.on_command;
            callbacks.on_command = [&app, &options, dispatch](host::CommandRequest& request) {
                return options.extra_commands(*app, request) || dispatch(request);
            };
            gtk.set_callbacks(std::move(callbacks));
        }
        return {};
    });
    if (!code)
        return fail_start(code.error());

    // The exit installs a downloaded update; when its installer starts, the process ends here.
    update::install_pending_update(*updates);

    // A running job, the worker threads and the device threads end with the process: nothing
    // is joined here.
    guard.reset();
    if (gtk.restart_requested())
        start_again(program_path());
    flush_logs();
    std::_Exit(*code);
}

}  // namespace qvx::shell
