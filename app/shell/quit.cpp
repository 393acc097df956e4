#include "app/shell/quit.hpp"

namespace qvx::shell {

void quit_app(const App& app) {
    std::optional<DeviceWatch> watch;
    app.state().watch.with([&](std::optional<DeviceWatch>& slot) {
        watch = std::move(slot);
        slot.reset();
    });
    watch.reset();  // stops the watcher and waits for its thread, outside the slot's lock
    app.host().exit(0);
}

}  // namespace qvx::shell
