// The six commands that drive the device flow: `qvx_device_search` {choose},
// `qvx_device_choose` {deviceId}, `qvx_device_retry`, `qvx_device_close`, `qvx_device_state` and
// `qvx_device_list`. Short commands: each runs on the thread that delivers it, takes the device
// state lock only for short holds, leaves everything slow (opening, closing, the search window)
// to the controller's threads and answers at once with a snapshot of the flow (the close with
// null, the list with the devices-changed payload). The first three answer "noProvider" when
// there is no device provider.
#pragma once

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

void qvx_device_search(const App& app, host::CommandRequest request);
void qvx_device_choose(const App& app, host::CommandRequest request);
void qvx_device_retry(const App& app, host::CommandRequest request);
void qvx_device_close(const App& app, host::CommandRequest request);
void qvx_device_state(const App& app, host::CommandRequest request);
void qvx_device_list(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
