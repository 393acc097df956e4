#include "app/shell/setup.hpp"

#include <fmt/format.h>

#include "app/download/conversion_note.hpp"
#include "app/download/replacements.hpp"
#include "app/external/set_aside.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/leftovers.hpp"
#include "app/shell/open_at_login.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/window.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

std::string startup_line(std::string_view provider_name) {
    return fmt::format("Quonderavelix 1.7.2 iniciado (aparelhos: {})", provider_name);
}

std::expected<std::unique_ptr<App>, std::string> setup(SetupContext context) {
    // 1-2. The folders; nothing is created here.
    auto folders = resolve_app_folders(context.env);
    if (!folders)
        return std::unexpected(folders.error());

    // 3-5. The shared state, the start-up line and the one snapshot set-up obeys.
    context.sources.env = context.env;
    if (!context.sources.portable_devices)
        context.sources.portable_devices = default_portable_devices_factory(context.env);
    auto state = load_app_state(folders->config, folders->logs, std::move(context.sources));
    state->activity.info(startup_line(state->provider_name));
    const Settings settings = settings_snapshot(*state);

    // 6. From here every command and handler reaches the state through the handle.
    auto app = std::make_unique<App>(context.host, state, context.tasks, context.env,
                                     std::move(context.update));
    context.host.set_callbacks(app_callbacks(*app));

    // 7. Previews left by an earlier run; failures are of no concern. A folder mounted at the
    // preview folder's name is someone's files, not our previews: it is left as it is.
    // Nor is a folder mounted at the cache folder itself: nothing in it is touched.
    const fs::Path previews = preview_folder(*folders);
    if (cache_folder_is_mounted(*folders))
        diagnostic_logger("quonderavelix_lib::shell")
            ->warn("a pasta de cache é um ponto de montagem; deixada intacta: {}",
                   unicode::lossy_utf8(folders->cache.string()));
    else if (auto removed = fs::remove_tree_no_follow(previews);
             !removed && removed.error().code == EXDEV)
        diagnostic_logger("quonderavelix_lib::shell")
            ->warn("a pasta de pré-visualizações é um ponto de montagem; deixada intacta: {}",
                   unicode::lossy_utf8(previews.string()));

    // A replacement a crash interrupted in the last download's destination is finished, and
    // the temporaries left there by a crash or by a disk that went away mid-file are removed
    // (no job runs yet).
    if (settings.last_download_destination && !settings.last_download_destination->empty()) {
        (void)download::finish_leftover_replacements(*settings.last_download_destination);
        (void)remove_leftover_temporaries(*settings.last_download_destination);
    }

    // Photos a kill or a logout left set aside in the middle of their deletion from a drive get
    // their names back; those on a drive not plugged in now wait for it (no job runs yet).
    (void)external::restore_registered_set_asides(
        external::SetAsideRegister::beside_logs(folders->logs), {}, &state->activity);

    // A download's HEIC conversion cut short by a kill or the program's end is told now, as a
    // Cancel is told on arrival (no job runs yet, so the note is no running job's).
    if (auto cut = download::take_cut_conversion(download::conversion_note_path(folders->logs))) {
        state->activity.info(fmt::format(
            "conversão HEIC do último download interrompida: {} foto(s) continua(m) HEIC em {}",
            cut->stay_heic, unicode::lossy_utf8(cut->destination)));
        state->cut_conversion.with([&](std::optional<AppState::CutConversion>& slot) {
            slot = AppState::CutConversion{cut->destination, cut->stay_heic};
        });
    }

    // 8. Start at sign-in in line with the setting.
    apply_open_at_login(*app, settings.open_at_login);

    // 9-11. The tray; notifications report their clicks through the callbacks set above.
    if (auto tray = context.host.create_tray(tray_spec()); !tray)
        diagnostic_logger("quonderavelix_lib::shell")
            ->warn("ícone da bandeja indisponível: {}", tray.error());

    // 12. The device watcher, when there is a provider to watch.
    if (state->provider && context.hooks.start_device_watcher) {
        const auto now = app->device_runtime().clock().now();
        state->device.with([&](DeviceState& device) { device.watch_started_at = now; });
        if (auto started = context.hooks.start_device_watcher(*app); !started)
            return std::unexpected("thread de vigilância: " + started.error());
    }

    // 13. The update thread.
    if (context.hooks.start_update_thread) {
        if (auto started = context.hooks.start_update_thread(*app); !started)
            return std::unexpected(started.error());
    }

    // 14. The window, unless the user starts in the tray.
    if (!settings.start_minimized)
        show_main_window(*app);
    return app;
}

}  // namespace qvx::shell
