/*
 * Reads the current registration and makes at most one change to it; when the query fails and
 * nothing is wanted, it leaves the host alone, even if an entry exists.
 */
#include "app/shell/open_at_login.hpp"

namespace qvx::shell {

void apply_open_at_login(const App& app, bool wanted) {
    host::Host& host = app.host();
    const auto registered = host.autostart_is_enabled();
    const bool is_registered = registered && *registered;
    if (wanted == is_registered)
        return;
    const host::Status changed = wanted ? host.autostart_enable() : host.autostart_disable();
    if (!changed)
        app.state().activity.error("não foi possível ajustar a abertura automática: " +
                                   changed.error());
}

}  // namespace qvx::shell
