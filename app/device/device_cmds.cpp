/*
 * Turns the page's device requests into changes of the shared device state and hands the slow work
 * to the flow controller. Search, choose and retry check arguments and provider, alter the state
 * under its lock, start a refresh or an open, and reply with the screen as it stands at that
 * moment. The flow token ties them together: raising it makes the answer of an open started
 * earlier count as stale. Close resets the state to idle, and the last two commands just read.
 */
#include "app/device/device_cmds.hpp"

#include <algorithm>

#include "app/device/device_state.hpp"
#include "app/device/flow_controller.hpp"
#include "app/shell/args.hpp"
#include "app/shell/reply.hpp"

namespace qvx::shell {

void qvx_device_search(const App& app, host::CommandRequest request) {
    auto choose_arg = optional_arg<bool>(request, "choose");
    if (!choose_arg) {
        reject_argument(request.reply, choose_arg.error());
        return;
    }
    const bool choose = choose_arg->value_or(false);
    AppState& state = app_state(app);
    if (!state.provider) {
        respond_error(request.reply, no_provider_error());
        return;
    }
    // One instant, read before taking the lock, is the start of the search window.
    const auto now = app.device_runtime().clock().now();
    state.device.with([&](DeviceState& d) {
        // An open running for a device that is still listed keeps its token: the refresh
        // leaves it alone, so its answer is the only thing that can end "connecting" (and a
        // second open beside it would be refused while it holds the device's claim).
        if (d.phase != DevicePhase::connecting || !listed_current_device(d))
            ++d.flow_token;
        // Asking to choose does not restart the search window of a flow under way; it sets the
        // start only when the flow was idle. A plain search always restarts it.
        if (!choose || d.phase == DevicePhase::idle) {
            d.search_started_at = now;
            if (d.phase == DevicePhase::idle)
                d.phase = DevicePhase::searching;
        }
    });

    bool choose_now = false;
    if (choose) {
        const bool several =
            state.device.with([](const DeviceState& d) { return d.devices.size() >= 2; });
        // With fewer than two devices there is nothing to choose from, so the current session is
        // kept and the refresh treats the request like a plain search.
        if (several) {
            // The token moves first, so an open still running cannot make its device ready,
            // and the close that follows also takes a session installed just before.
            state.device.with([](DeviceState& d) {
                ++d.flow_token;
                d.current.reset();
                d.capabilities.reset();
            });
            close_session_in_background(app);
            choose_now = true;
        }
    }
    // Runs after the state changes above, since it works from the phase, devices and start time
    // they leave behind.
    refresh_device_flow(app, choose_now);
    schedule_search_timeout(app);
    request.reply.resolve(device_screen_snapshot(app));
}

void qvx_device_choose(const App& app, host::CommandRequest request) {
    auto id = required_arg<std::string>(request, "deviceId");
    if (!id) {
        reject_argument(request.reply, id.error());
        return;
    }
    AppState& state = app_state(app);
    if (!state.provider) {
        respond_error(request.reply, no_provider_error());
        return;
    }
    // The device is copied out under the lock, so the open can work on it after the list has
    // changed.
    const auto chosen =
        state.device.with([&](const DeviceState& d) -> std::optional<device::DeviceInfo> {
            for (const auto& info : d.devices)
                if (info.id == *id)
                    return clone_device_info(info);
            return std::nullopt;
        });
    if (!chosen) {
        respond_error(request.reply, not_found_error(*id));
        return;
    }
    spawn_open_thread(app, std::move(*chosen));
    request.reply.resolve(device_screen_snapshot(app));
}

// Reopens the current device while it is still listed; otherwise it starts a fresh search with a
// new window and no error.
void qvx_device_retry(const App& app, host::CommandRequest request) {
    AppState& state = app_state(app);
    if (!state.provider) {
        respond_error(request.reply, no_provider_error());
        return;
    }
    const auto reopen =
        state.device.with([](const DeviceState& d) { return listed_current_device(d); });
    if (reopen) {
        spawn_open_thread(app, std::move(*reopen));
    } else {
        const auto now = app.device_runtime().clock().now();
        state.device.with([&](DeviceState& d) {
            // Disowns an open that is still running, so its late answer cannot end the new search.
            ++d.flow_token;
            d.phase = DevicePhase::searching;
            d.search_started_at = now;
            d.error.reset();
        });
        refresh_device_flow(app, false);
        schedule_search_timeout(app);
    }
    request.reply.resolve(device_screen_snapshot(app));
}

void qvx_device_close(const App& app, host::CommandRequest request) {
    close_session_in_background(app);
    // The state is reset before the event is sent, so listeners are told of the idle phase. The
    // session itself may still be closing in the background.
    app_state(app).device.with([](DeviceState& d) {
        ++d.flow_token;
        d.phase = DevicePhase::idle;
        d.current.reset();
        d.capabilities.reset();
        d.error.reset();
        d.search_started_at.reset();
    });
    emit_device_state(app);
    request.reply.resolve(nullptr);
}

void qvx_device_state(const App& app, host::CommandRequest request) {
    request.reply.resolve(device_screen_snapshot(app));
}

void qvx_device_list(const App& app, host::CommandRequest request) {
    // Works on a copy, so the payload is built without holding the lock.
    const DeviceState copy = app_state(app).device.snapshot();
    request.reply.resolve(devices_changed_payload(copy));
}

}  // namespace qvx::shell
