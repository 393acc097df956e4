// The command table: every command of the application with its handler. A subsystem adds its
// rows here as it lands; a name not listed is answered as unknown.
#include <array>

#include "app/device/catalog_cmds.hpp"
#include "app/device/device_cmds.hpp"
#include "app/device/diagnostics.hpp"
#include "app/device/forget_device.hpp"
#include "app/shell/app_cmds.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/driver_repair.hpp"
#include "app/shell/folder_dialog.hpp"
#include "app/shell/heic_available.hpp"
#include "app/shell/job_cmds.hpp"
#include "app/shell/local_thumbnail.hpp"
#include "app/shell/settings_cmds.hpp"
#include "app/shell/window.hpp"

namespace qvx::shell {

namespace {

constexpr std::array kCommands{
    CommandEntry{"qvx_version", &qvx_version},
    CommandEntry{"qvx_app_info", &qvx_app_info},
    CommandEntry{"qvx_language", &qvx_language},
    CommandEntry{"qvx_open_path", &qvx_open_path},
    CommandEntry{"qvx_reveal_path", &qvx_reveal_path},
    CommandEntry{"qvx_free_space", &qvx_free_space},
    CommandEntry{"qvx_open_activity_log", &qvx_open_activity_log},
    CommandEntry{"qvx_open_device_manager", &qvx_open_device_manager},
    CommandEntry{"qvx_known_devices", &qvx_known_devices},
    CommandEntry{"qvx_forget_all_devices", &qvx_forget_all_devices},
    CommandEntry{"qvx_quit", &qvx_quit},
    CommandEntry{"qvx_window_hide", &qvx_window_hide},
    CommandEntry{"qvx_settings_get", &qvx_settings_get},
    CommandEntry{"qvx_settings_defaults", &qvx_settings_defaults},
    CommandEntry{"qvx_settings_set", &qvx_settings_set},
    CommandEntry{"qvx_pick_folder", &qvx_pick_folder},
    CommandEntry{"qvx_heic_available", &qvx_heic_available},
    CommandEntry{"qvx_fix_apple_driver", &qvx_fix_apple_driver},
    CommandEntry{"qvx_local_thumbnail", &qvx_local_thumbnail},
    CommandEntry{"qvx_job_cancel", &qvx_job_cancel},
    CommandEntry{"qvx_device_search", &qvx_device_search},
    CommandEntry{"qvx_device_choose", &qvx_device_choose},
    CommandEntry{"qvx_device_retry", &qvx_device_retry},
    CommandEntry{"qvx_device_close", &qvx_device_close},
    CommandEntry{"qvx_device_state", &qvx_device_state},
    CommandEntry{"qvx_device_list", &qvx_device_list},
    CommandEntry{"qvx_catalog_items", &qvx_catalog_items},
    CommandEntry{"qvx_catalog_view", &qvx_catalog_view},
    CommandEntry{"qvx_catalog_refresh", &qvx_catalog_refresh},
    CommandEntry{"qvx_device_diagnostics", &qvx_device_diagnostics},
    CommandEntry{"qvx_forget_device", &qvx_forget_device},
};

}  // namespace

std::span<const CommandEntry> command_table() {
    return kCommands;
}

}  // namespace qvx::shell
