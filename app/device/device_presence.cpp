#include "app/device/device_presence.hpp"

#include <algorithm>
#include <string>

#include "app/shell/app.hpp"

namespace qvx::shell {

DevicePresence device_presence(const App& app, const std::string& device_id) {
    AppState& state = app_state(app);
    if (!state.provider)
        return DevicePresence::unknown;
    const auto listed = state.provider->list_devices();
    if (!listed)
        return DevicePresence::unknown;
    return std::any_of(listed->begin(), listed->end(),
                       [&](const device::DeviceInfo& d) { return d.id == device_id; })
               ? DevicePresence::plugged_in
               : DevicePresence::unplugged;
}

bool presence_explains(device::DeviceErrorKind reported) {
    return reported == device::DeviceErrorKind::Disconnected ||
           reported == device::DeviceErrorKind::Other;
}

device::DeviceErrorKind explained_by_presence(device::DeviceErrorKind reported,
                                              DevicePresence presence) {
    using K = device::DeviceErrorKind;
    // Believed only of a device known to be gone: one that may still be there stopped
    // answering, which the user can act on ("try again"), where a lost connection would be left
    // to a device watcher that sees nothing leave.
    if (reported == K::Disconnected && presence != DevicePresence::unplugged)
        return K::Timeout;
    if (reported == K::Other && presence == DevicePresence::unplugged)
        return K::Disconnected;
    return reported;
}

}  // namespace qvx::shell
