// The command table: every command of the application with its handler. A subsystem adds its
// rows here as it lands; a name not listed is answered as unknown.
#include <array>

#include "app/external/copy_check.hpp"
#include "app/external/copy_start.hpp"
#include "app/external/drive_list.hpp"
#include "app/external/drive_listing.hpp"
#include "app/external/session_queries.hpp"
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
    CommandEntry{"qvx_drives_list", &external::qvx_drives_list},
    CommandEntry{"qvx_external_scan", &external::qvx_external_scan},
    CommandEntry{"qvx_external_items", &external::qvx_external_items},
    CommandEntry{"qvx_external_view", &external::qvx_external_view},
    CommandEntry{"qvx_external_check", &external::qvx_external_check},
    CommandEntry{"qvx_external_copy", &external::qvx_external_copy},
};

}  // namespace

std::span<const CommandEntry> command_table() {
    return kCommands;
}

}  // namespace qvx::shell
