// Storages and the catalogue listing over the session thread. The listing job walks every
// storage: the storage root's files first, then each top-level folder in folder order,
// breadth-first, sending a folder event before each folder's files; hidden folders and all of
// Android except Android/media are not entered; file names are made safe (folder names stay as
// the device gives them); every object is delivered once. A folder the device refuses to list
// ends the listing with that failure (only a folder gone meanwhile is passed over), so no
// partial list passes for a whole one; a file without a usable name ("", ".", "..", or one the
// session leaves nameless) counts in `invalidNames`. A device that would not list its
// storages one by one (the session shows one storage standing for all) gives a summary marked
// `incomplete`. Events cross to the caller in
// batches (a full batch, one 20 ms old, or the one before a folder is read); the caller side
// waits at most the reply limit for each batch and runs the callback on its own thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/portable_devices/portable_devices.hpp"
#include "qvx-device/provider.hpp"
#include "qvx-device/worker.hpp"
#include "qvx-device/wpd/session_thread.hpp"
#include "qvx-device/wpd/wpd_date.hpp"

namespace qvx::device {

// While one question to the device takes long (one folder of thousands of files), a sign of
// life goes to the caller at most this often (less than a quarter of the reply limit), as long
// as the device keeps answering.
inline constexpr auto kMaxListActivityInterval = std::chrono::seconds(5);

// `list_items` of a portable-device session.
DeviceResult<ListSummary> wpd_list_items(ComWorker<SessionContext>& worker, CancelFlag cancel,
                                         ListCallback callback, LocalToUtc local_to_utc);

// `storages` of a portable-device session.
DeviceResult<std::vector<StorageInfo>> wpd_storages(ComWorker<SessionContext>& worker);

// False only when the device shows storages and every one of them is read-only without
// deletion; runs on the session thread.
bool storages_allow_deletion(SessionContext& ctx);

// The direct children of `parent_id`, 64 ids at a time, at most about 1,000,000; empty ids
// dropped. Errors are mapped at stage List.
DeviceResult<std::vector<std::string>> enum_children(pd::Content& content,
                                                     const std::string& parent_id);

// A text property: absent when it cannot be read or is blank; otherwise unchanged (made valid
// UTF-8).
std::optional<std::string> get_string_value(const pd::PropertyValues& values, pd::PropertyKey key);

}  // namespace qvx::device
