// The orderly way out of the process: the device watcher is ended (one stop message, then a
// wait for its thread), then the framework is asked to exit with code 0. A running job, the
// update thread and the device threads end with the process (a stop signal first stops the job
// at a safe point: see stop_in_order.hpp). Call it from the loop's thread, a command thread or
// the stop-signal watcher's thread, never from the device watcher thread.
#pragma once

#include "app/shell/app.hpp"

namespace qvx::shell {

void quit_app(const App& app);

}  // namespace qvx::shell
