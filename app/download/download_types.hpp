// The records of a download: one file to download (`DownloadTask`), everything the download
// thread receives (`DownloadJob`), and what became of each file (`FileOutcome`, with the reason
// of a failure and what happened to the device's copy). Plain values, built by the start
// command and then owned by the download thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/device/device_presence.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/settings.hpp"
#include "qvx-core/conversion_pool.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-device/types.hpp"

namespace qvx::download {

// One file of a download, in selection order.
struct DownloadTask {
    device::DeviceItem item;                 // as the catalogue holds it
    std::optional<std::string> target_name;  // the planned name (or "_qvx_replace_" + it)
    bool deletable = false;                  // the file's category is not "other"
    bool replaces = false;  // written as "_qvx_replace_" + its planned name, put over that file
};

// Where a file's name cannot lead, or what the destination cannot hold.
enum class TargetError { unusable_name, outside_destination, path_too_long, file_too_large };

// The copy did not match: (announced, written) or (written, length on disk).
struct SizeMismatch {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const SizeMismatch&) const = default;
};

using FileFailure = std::variant<device::DeviceError, TargetError, SizeMismatch>;

// What happened to the device's copy of a downloaded file.
enum class DeleteKind {
    not_requested,
    deleted,
    not_deletable,
    size_unknown,
    device_cannot_delete,
    cancelled,
    failed,
};

// The text of the error of a deletion withheld because the copy could not be confirmed at its
// final place (the device keeps the file); fixed, as the device errors' own texts are.
inline constexpr char kUnconfirmedCopyText[] = "cópia não conferida";

struct DeleteOutcome {
    DeleteKind kind = DeleteKind::not_requested;
    std::optional<device::DeviceError> error;  // `failed` only
    // `deleted` only: another file of its name shows in its folder now, which only a new listing
    // of the device finds.
    bool name_still_listed = false;
};

enum class OutcomeKind { downloaded, conflict, failed, stopped_by_cancel, stopped_by_disconnect };

// What became of one task.
struct FileOutcome {
    OutcomeKind kind = OutcomeKind::failed;
    std::string id;
    std::filesystem::path final_path;    // downloaded only
    DeleteOutcome deletion;              // downloaded only
    std::optional<FileFailure> failure;  // failed only
    // A replacement of an existing file: finished by the loop (`final_path` is where the file
    // ended), with its problems; empty otherwise.
    std::optional<std::vector<Issue>> replacement;
};

// The file operations of a download, in the order one file meets them: its bytes read into a
// temporary, the batch made durable, one file renamed into place, the history saved, the
// device's copy deleted; a file that replaces an existing one is put over it (`replace`) right
// after its own rename.
enum class LoopStep { read, flush, rename, save_history, delete_on_device, replace };

// The clocks and HEIC tools a job uses; tests replace them.
struct JobServices {
    std::function<std::chrono::steady_clock::time_point()> steady = &std::chrono::steady_clock::now;
    std::function<std::chrono::system_clock::time_point()> wall = &std::chrono::system_clock::now;
    // The eight hex digits of each temporary name tried; absent: the usual mix of time,
    // process id and a process-wide counter.
    std::function<std::uint32_t()> temporary_suffix;
    std::function<bool()> heic_supported;
    std::function<std::expected<void, ConversionFailure>(const std::filesystem::path&,
                                                         const std::filesystem::path&)>
        convert_heic;
    // How many conversions run at once, and what each holds in memory (none: nothing).
    ConversionLimits heic_limits;
    std::function<std::uint64_t(const std::filesystem::path&)> heic_memory;
    // Brings the catalogue up to date with the files that landed (ids; those deleted from the
    // device are already off it), reading the device again only where the catalogue cannot be
    // updated or `relist` (a deletion left another file of its name to be listed), and returns
    // once that is done (the end of a download asks for it when files arrived, before it
    // reports its end).
    std::function<void(const std::set<std::string>& landed, bool relist)> refresh_catalog;
    // Called after the files were read: ends the session visibly when its device stopped
    // answering (none in tests that do not look at the flow).
    std::function<void()> end_if_stuck;
    // Whether the device is still plugged in, asked when files failed as if it were gone or
    // for no known reason (empty: nothing is inferred); and what the flow does for a device
    // that stopped answering though still plugged in.
    std::function<shell::DevicePresence(const std::string& device_id)> device_presence;
    std::function<void()> end_unanswering;
    // Called right before each file operation (tests stop the process there).
    std::function<void(LoopStep)> before_step;
};

// Everything the download thread receives.
struct DownloadJob {
    std::vector<DownloadTask> tasks;
    std::string destination;   // as the request gave it
    std::string device_id;     // of the device open when the job started
    std::string history_key;   // of that device
    std::string device_name;   // its name then
    shell::Settings settings;  // before the destination was remembered
    std::set<std::string> replace_ids;
    std::uint64_t skipped = 0;  // distinct ids answered "keepExisting" or already downloaded
    bool delete_after = false;
    bool can_delete = false;  // the device state allowed deletion when the job started
    bool convert_heic = false;
    bool delete_heic_original = false;
    JobServices services;
};

}  // namespace qvx::download
