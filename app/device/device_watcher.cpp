/*
 * Polls the device provider on a thread of its own and turns the differences between successive
 * answers into changes of the application. `start_device_watcher` runs `watch_devices` on that
 * thread; the loop keeps the last good lists in local variables and passes each difference to
 * `on_device_change`, which picks one of three handlers. A handler first updates the shared device
 * state under its lock, then tells the page, and only after that lets the flow decide again, so
 * that both see the new lists. A stop signal shared with the state's watch slot ends the loop.
 */
#include "app/device/device_watcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/device/device_state.hpp"
#include "app/device/flow_controller.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/language.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/window.hpp"
#include "qvx-device/worker.hpp"

namespace qvx::shell {

namespace {

// Entries alike in vendor and product id compare as equal whatever their other fields; the stable
// sort then keeps them in the provider's order.
bool charge_only_less(const device::ChargeOnlyEntry& a, const device::ChargeOnlyEntry& b) {
    if (a.vendorId != b.vendorId)
        return a.vendorId < b.vendorId;
    // An absent product id sorts before any present one (as std::optional compares).
    return a.productId < b.productId;
}

// The phases in which a change of what is connected may change the flow's decision.
bool refreshes_on_device_change(DevicePhase phase) {
    return phase == DevicePhase::searching || phase == DevicePhase::notFound ||
           phase == DevicePhase::chargeOnly || phase == DevicePhase::driverMissing ||
           phase == DevicePhase::choosing;
}

// The device rule without `choosing`: a phone that only charges cannot be chosen, so its coming or
// going leaves a choice in progress alone.
bool refreshes_on_charge_only_change(DevicePhase phase) {
    return phase == DevicePhase::searching || phase == DevicePhase::notFound ||
           phase == DevicePhase::chargeOnly || phase == DevicePhase::driverMissing;
}

// Visible and focused; a failed query counts as no.
bool window_has_focus(const App& app) {
    if (!main_window(app))
        return false;
    const auto visible = app.host().window_query(host::WindowQuery::visible);
    if (!visible || !*visible)
        return false;
    const auto focused = app.host().window_query(host::WindowQuery::focused);
    return focused && *focused;
}

void on_arrived(const App& app, const device::DeviceInfo& info) {
    AppState& state = app_state(app);
    const auto now = app.device_runtime().clock().now();
    const bool quiet = state.device.with([&](DeviceState& d) {
        // A repeated arrival replaces the entry with the same id, which keeps one row per device.
        std::erase_if(d.devices, [&](const device::DeviceInfo& e) { return e.id == info.id; });
        d.devices.push_back(clone_device_info(info));
        std::stable_sort(d.devices.begin(), d.devices.end(), device_order_less);
        if (!d.watch_started_at)
            return false;
        // Without a usable elapsed time the arrival counts as quiet. Otherwise whole seconds
        // decide: 2 is quiet, 3 is not.
        const auto elapsed = whole_seconds_between(*d.watch_started_at, now);
        return !elapsed || *elapsed < kQuietStart.count();
    });
    emit_devices_changed(app);
    (void)app.host().emit("qvx://device-connected", to_device_entry(info));

    if (!quiet) {
        const Settings settings = settings_snapshot(state);
        // Both reactions hang on this setting: with notifications off the window is not brought
        // forward either.
        if (settings.notify_on_device_connect) {
            // Focus is asked before the window is shown; the other way round, showing it could
            // suppress the notification.
            if (!window_has_focus(app)) {
                const auto [title, body] = device_connected_notification(info);
                if (auto shown = app.host().notify(title, body); !shown)
                    diagnostic_logger(kDeviceTarget)
                        ->warn("notificação de aparelho conectado falhou: {}", shown.error());
            }
            if (settings.open_window_on_device_connect)
                show_main_window(app);
        }
    }

    // Read afresh, because the flow may have moved on while the events and the notification went
    // out with the lock released.
    const DevicePhase phase = state.device.with([](const DeviceState& d) { return d.phase; });
    if (refreshes_on_device_change(phase))
        refresh_device_flow(app, false);
}

void on_departed(const App& app, const device::DeviceInfo& info) {
    AppState& state = app_state(app);
    bool was_current = false;
    DevicePhase phase = DevicePhase::idle;
    // Whether this was the current device and the phase are taken under one lock, so the two
    // belong to the same moment.
    state.device.with([&](DeviceState& d) {
        std::erase_if(d.devices, [&](const device::DeviceInfo& e) { return e.id == info.id; });
        was_current = d.current && d.current->id == info.id;
        phase = d.phase;
    });
    emit_devices_changed(app);

    if (!was_current) {
        if (refreshes_on_device_change(phase))
            refresh_device_flow(app, false);
        return;
    }
    state.activity.info("aparelho desconectado: " + info.name);
    close_session_in_background(app);
    const auto now = app.device_runtime().clock().now();
    state.device.with([&](DeviceState& d) {
        // An open of the device that left may still answer (a slow USB claim); its answer
        // belongs to a flow that has moved on.
        ++d.flow_token;
        d.current.reset();
        d.capabilities.reset();
        // An idle flow stays idle; any other phase starts a new search, timed from now.
        if (d.phase != DevicePhase::idle) {
            d.phase = DevicePhase::searching;
            d.search_started_at = now;
        }
    });
    refresh_device_flow(app, false);
    // Ends the new search if no phone turns up; without it the phase could stay at `searching`.
    schedule_search_timeout(app);
}

void on_charge_only_changed(const App& app, std::vector<device::ChargeOnlyEntry> entries) {
    const DevicePhase phase = app_state(app).device.with([&](DeviceState& d) {
        d.charge_only = std::move(entries);
        return d.phase;
    });
    emit_devices_changed(app);
    if (refreshes_on_charge_only_change(phase))
        refresh_device_flow(app, false);
}

}  // namespace

unsigned retry_rounds_to_skip(unsigned failures) {
    if (failures <= 1)
        return 0;
    // Two failures give 2 - 1 = 1 round; three give 4 - 1 = 3, cut to 2. The inner limit keeps the
    // shift within the width of the type however long the failures go on.
    const unsigned doubled = (1u << std::min(failures - 1, kMaxRetryDoublings)) - 1;
    return std::min(doubled, kMaxRetryRoundsToSkip);
}

void sort_charge_only(std::vector<device::ChargeOnlyEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), charge_only_less);
}

// The handler runs inside the loop, so a slow one delays the next look, and an exception from it
// or from the provider ends the watching.
void watch_devices(std::shared_ptr<device::DeviceProvider> provider,
                   std::chrono::nanoseconds interval, const WatchStopWait& wait_stop,
                   const std::function<void(DeviceChange)>& handler) {
    std::map<std::string, device::DeviceInfo> known;  // ordered by id bytes
    std::vector<device::ChargeOnlyEntry> charge_only;
    // The signature of the last look that answered both lists; none before the first.
    std::optional<std::string> looked_at;
    // A look that failed under an unchanged signature is tried again on the next round, then
    // after twice as many rounds each time it fails again: a look that fails for good (no USB
    // devices in sysfs, no port drivers) must not cost a libgphoto2 listing every round.
    std::optional<std::string> failed_at;
    unsigned failures = 0;
    unsigned rounds_to_skip = 0;
    while (true) {
        // Read before the look, so that a change during it is seen on the next round.
        auto signature = provider->change_signature();
        bool look = !signature || !looked_at || *signature != *looked_at;
        // The countdown holds only while the signature is the one that failed; a moved signature
        // looks at once.
        if (look && signature && failed_at && *signature == *failed_at && rounds_to_skip > 0) {
            --rounds_to_skip;
            look = false;
        }
        if (look) {
            auto connected = provider->list_connected();
            // Each list is judged alone. When this one failed, `known` stays as it was, so an
            // error never reads as every device leaving.
            if (auto& listed = connected.devices) {
                std::map<std::string, device::DeviceInfo> now;
                // An id listed twice becomes one device, and the later entry wins.
                for (auto& info : *listed)
                    now.insert_or_assign(info.id, std::move(info));
                for (const auto& [id, info] : known)
                    if (!now.contains(id))
                        handler(DeviceDeparted{info});
                for (const auto& [id, info] : now)
                    if (!known.contains(id))
                        handler(DeviceArrived{info});
                // Replaced even when no id changed: a renamed device raises no change, but its
                // departure will carry the new name.
                known = std::move(now);
            }
            if (auto& rows = connected.charge_only) {
                // Sorted before comparing, so that the same rows in another order are not taken
                // for a change.
                sort_charge_only(*rows);
                if (*rows != charge_only) {
                    // Copied first, since the next line moves the rows into the change.
                    charge_only = *rows;
                    handler(ChargeOnlyChanged{std::move(*rows)});
                }
            }
            if (connected.devices && connected.charge_only) {
                looked_at = std::move(signature);
                failed_at.reset();
                failures = 0;
                rounds_to_skip = 0;
            } else {
                // Forgetting the last good signature makes the next round want a look although
                // nothing moved.
                looked_at.reset();
                // Counted before `failed_at` is overwritten below. A first failure, a moved
                // signature or a missing one starts again at 1.
                failures = signature && failed_at && *signature == *failed_at ? failures + 1 : 1;
                failed_at = std::move(signature);
                rounds_to_skip = retry_rounds_to_skip(failures);
            }
        }
        if (wait_stop(interval))
            return;
    }
}

std::pair<std::string, std::string> device_connected_notification(const device::DeviceInfo& info) {
    std::string kind;
    switch (info.kind) {
        case device::DeviceKind::iphone:
            kind = "iPhone";
            break;
        case device::DeviceKind::android:
            kind = "Android";
            break;
        case device::DeviceKind::unknown:
            kind = pick("Aparelho", "Device");
            break;
    }
    std::string title = fmt::format("{} {}", kind, pick("conectado", "connected"));
    // The format text is picked at run time and escapes the compile-time check, so both languages
    // must keep exactly one placeholder.
    std::string body =
        fmt::format(fmt::runtime(pick("{} está disponível. Clique para abrir o Quonderavelix.",
                                      "{} is available. Click to open Quonderavelix.")),
                    info.name);
    return {std::move(title), std::move(body)};
}

// The last branch assumes the only alternative left; a new kind of change needs its own branch or
// `std::get` throws.
void on_device_change(const App& app, DeviceChange change) {
    if (auto* arrived = std::get_if<DeviceArrived>(&change))
        on_arrived(app, arrived->device);
    else if (auto* departed = std::get_if<DeviceDeparted>(&change))
        on_departed(app, departed->device);
    else
        on_charge_only_changed(app, std::move(std::get<ChargeOnlyChanged>(change).entries));
}

std::expected<void, std::string> start_device_watcher(const App& app) {
    AppState& state = app_state(app);
    // Having no provider is not an error: no thread starts and the watch slot stays as it was.
    if (!state.provider)
        return {};
    auto stop = std::make_shared<StopSignal>();
    // The thread refers to `app`, which must outlive it, but shares ownership of the provider and
    // the stop signal.
    auto thread = device::start_named_thread("qvx-device-watch", [&app, provider = state.provider,
                                                                  stop] {
        try {
            watch_devices(
                provider, kWatchInterval,
                [&stop](std::chrono::nanoseconds wait) { return stop->wait_for(wait); },
                [&app, &stop](DeviceChange change) {
                    // A round that ends after the quit acts on nothing: the application
                    // that would show the change is going away.
                    if (stop->stopped())
                        return;
                    // One change that fails must not end the watching of all later ones.
                    try {
                        on_device_change(app, std::move(change));
                    } catch (const std::exception& e) {
                        diagnostic_logger(kDeviceTarget)
                            ->error("mudança de aparelho não tratada: {}", e.what());
                    }
                });
        } catch (const std::exception& e) {
            diagnostic_logger(kDeviceTarget)->error("vigilância de aparelhos parou: {}", e.what());
        }
    });
    if (!thread)
        return std::unexpected(thread.error().message());
    // The slot gets the same stop signal the running thread waits on, so stopping through the slot
    // reaches the loop.
    state.watch.with([&](std::optional<DeviceWatch>& slot) {
        slot.emplace(std::move(stop), std::move(*thread));
    });
    return {};
}

}  // namespace qvx::shell
