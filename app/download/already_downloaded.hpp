// Recognises a device file that an earlier download already landed in the destination, for the
// window between a file getting its name and the history being saved: a crash there must not
// bring the file back as a "_dupN" copy. The test is the quick one sync tools use: under the
// file's own name there is a regular file (links not followed) of exactly the size the device
// announced, whose modification time is the device's date (the one the download set) to within
// two seconds, the coarsest step of the card file systems (FAT keeps even seconds).
//
// A file without an announced size or without any date is never recognised. Any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/state.hpp"
#include "qvx-device/types.hpp"

namespace qvx::download {

// The date a download gives the file of `item`: its modification date, else its creation date,
// as nanoseconds since 1970 UTC; nothing when the device gave neither.
std::optional<std::int64_t> download_date_ns(const device::DeviceItem& item);

// True when `path` holds `item` as a download left it (see the top of this file).
bool already_downloaded(const std::filesystem::path& path, const device::DeviceItem& item);

// Records `items` as downloaded at `when` in the device's history entry and saves the history
// (a failure is logged by the save). Nothing happens for no items.
void remember_already_downloaded(shell::AppState& state, const std::string& history_key,
                                 const std::string& device_name,
                                 const std::vector<device::DeviceItem>& items,
                                 std::chrono::system_clock::time_point when);

}  // namespace qvx::download
