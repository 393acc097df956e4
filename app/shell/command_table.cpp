// The command table: every command of the application with its handler. A subsystem adds its
// rows here as it lands; a name not listed is answered as unknown.
#include <array>

#include "app/device/catalog_cmds.hpp"
#include "app/device/device_cmds.hpp"
#include "app/device/diagnostics.hpp"
#include "app/device/forget_device.hpp"
#include "app/download/cut_conversion_cmd.hpp"
#include "app/download/device_preview.hpp"
#include "app/download/device_thumbnail.hpp"
#include "app/download/download_check.hpp"
#include "app/download/download_start.hpp"
#include "app/external/copy_check.hpp"
#include "app/external/copy_start.hpp"
#include "app/external/drive_list.hpp"
#include "app/external/drive_listing.hpp"
#include "app/external/session_queries.hpp"
#include "app/rename/apply_cmd.hpp"
#include "app/rename/finalize_cmds.hpp"
#include "app/rename/folder_open.hpp"
#include "app/rename/prepare.hpp"
#include "app/rename/review.hpp"
#include "app/rename/scan_job.hpp"
#include "app/rename/summary.hpp"
#include "app/rename/undo_cmds.hpp"
#include "app/shell/app_cmds.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/driver_repair.hpp"
#include "app/shell/folder_dialog.hpp"
#include "app/shell/heic_available.hpp"
#include "app/shell/job_cmds.hpp"
#include "app/shell/local_thumbnail.hpp"
#include "app/shell/settings_cmds.hpp"
#include "app/shell/usb_access.hpp"
#include "app/shell/window.hpp"
#include "app/update/update_cmds.hpp"

namespace qvx::shell {

namespace {

// Each row ties the name a caller sends, such as "qvx_pick_folder", to the function that answers
// it. The two halves are checked differently: a misspelt function fails to compile, while a
// misspelt string compiles and leaves the intended name unanswered. Two rows with the same name
// would compile as well, so a new name must be compared with the existing ones by hand. The
// array's length is deduced from the rows, so adding or removing one needs no count to be updated,
// but every element has to be written as a `CommandEntry` for the deduction to work.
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
    CommandEntry{"qvx_folder_open", &folder_rename::qvx_folder_open},
    CommandEntry{"qvx_folder_scan", &folder_rename::qvx_folder_scan},
    CommandEntry{"qvx_review_get", &folder_rename::qvx_review_get},
    CommandEntry{"qvx_review_list", &folder_rename::qvx_review_list},
    CommandEntry{"qvx_review_set_checked", &folder_rename::qvx_review_set_checked},
    CommandEntry{"qvx_review_set_category", &folder_rename::qvx_review_set_category},
    CommandEntry{"qvx_prefix_example", &folder_rename::qvx_prefix_example},
    CommandEntry{"qvx_rename_prepare", &folder_rename::qvx_rename_prepare},
    CommandEntry{"qvx_rename_apply", &folder_rename::qvx_rename_apply},
    CommandEntry{"qvx_rename_summary", &folder_rename::qvx_rename_summary},
    CommandEntry{"qvx_rename_undo", &folder_rename::qvx_rename_undo},
    CommandEntry{"qvx_rename_cleanup", &folder_rename::qvx_rename_cleanup},
    CommandEntry{"qvx_rename_finalize_copy", &folder_rename::qvx_rename_finalize_copy},
    CommandEntry{"qvx_rename_ignored", &folder_rename::qvx_rename_ignored},
    CommandEntry{"qvx_rename_reset", &folder_rename::qvx_rename_reset},
    CommandEntry{"qvx_update_state", &update::qvx_update_state},
    CommandEntry{"qvx_update_check", &update::qvx_update_check},
    CommandEntry{"qvx_update_restart", &update::qvx_update_restart},
    CommandEntry{"qvx_drives_list", &external::qvx_drives_list},
    CommandEntry{"qvx_external_scan", &external::qvx_external_scan},
    CommandEntry{"qvx_external_items", &external::qvx_external_items},
    CommandEntry{"qvx_external_view", &external::qvx_external_view},
    CommandEntry{"qvx_external_check", &external::qvx_external_check},
    CommandEntry{"qvx_external_copy", &external::qvx_external_copy},
    CommandEntry{"qvx_device_search", &qvx_device_search},
    CommandEntry{"qvx_device_choose", &qvx_device_choose},
    CommandEntry{"qvx_device_retry", &qvx_device_retry},
    CommandEntry{"qvx_device_close", &qvx_device_close},
    CommandEntry{"qvx_device_state", &qvx_device_state},
    CommandEntry{"qvx_device_list", &qvx_device_list},
    CommandEntry{"qvx_catalog_items", &qvx_catalog_items},
    CommandEntry{"qvx_catalog_view", &qvx_catalog_view},
    CommandEntry{"qvx_catalog_rows", &qvx_catalog_rows},
    CommandEntry{"qvx_catalog_select", &qvx_catalog_select},
    CommandEntry{"qvx_catalog_selected", &qvx_catalog_selected},
    CommandEntry{"qvx_catalog_lookup", &qvx_catalog_lookup},
    CommandEntry{"qvx_catalog_refresh", &qvx_catalog_refresh},
    CommandEntry{"qvx_device_diagnostics", &qvx_device_diagnostics},
    CommandEntry{"qvx_forget_device", &qvx_forget_device},
    CommandEntry{"qvx_download_check", &download::qvx_download_check},
    CommandEntry{"qvx_download_cut_heic", &download::qvx_download_cut_heic},
    CommandEntry{"qvx_download_preset", &download::qvx_download_preset},
    CommandEntry{"qvx_download_start", &download::qvx_download_start},
    CommandEntry{"qvx_device_preview", &download::qvx_device_preview},
    CommandEntry{"qvx_device_thumbnail", &download::qvx_device_thumbnail},
};

}  // namespace

// The one way out of this source for the table, since `kCommands` sits in the unnamed namespace
// and other sources cannot name it. The span carries both the address and the length, so a caller
// walks exactly the rows written above, in their written order, and needs no end marker. The
// entries are const through the span: commands cannot be registered or replaced while the program
// runs, and a new one becomes reachable only by adding a row and the include that declares its
// handler.
std::span<const CommandEntry> command_table() {
    // The array converts to a span without copying a row. This is sound because `kCommands` has
    // static storage: the view stays valid for the whole run, and a caller may keep it. Being
    // constexpr, the table is also complete before any dynamic initialization starts, so a call
    // made from another source's static initializer already sees every row. Returning a span over
    // an array local to this function would leave the caller with a dangling view.
    return kCommands;
}

}  // namespace qvx::shell
