#include "app/shell/quit.hpp"

namespace qvx::shell {

void quit_app(const App& app) {
    std::optional<DeviceWatch> watch;
    app.state().watch.with([&](std::optional<DeviceWatch>& slot) {
        watch = std::move(slot);
        slot.reset();
    });
    if (watch)
        watch->abandon();  // the process does not wait for a listing still under way
    app.host().exit(0);
}

}  // namespace qvx::shell
