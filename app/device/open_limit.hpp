// Opening a device with a time limit. A USB claim that never answers would otherwise hold the
// flow in "connecting" for good, so an open gets as long as any other device call: the open
// runs on a thread of its own and its caller waits on the flow clock for at most `kOpenLimit`.
// An open abandoned that way keeps running; the session it may still bring is closed as soon
// as it arrives, so a late answer never leaves the device claimed. Safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/shell/app.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

// The reply limit of every device call, the open included.
inline constexpr std::chrono::seconds kOpenLimit{120};

using OpenResult = device::DeviceResult<std::unique_ptr<device::DeviceSession>>;

// The provider's answer for `id` within `kOpenLimit` of the device runtime's clock. `Timeout`
// when none came in time, `Cancelled` when the runtime stopped first, `Io` when the thread of the
// open could not start.
OpenResult open_within_limit(const App& app, std::shared_ptr<device::DeviceProvider> provider,
                             const std::string& id);

}  // namespace qvx::shell
