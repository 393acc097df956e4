#include "app/device/flow_controller.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/device/catalog_read.hpp"
#include "app/device/catalog_state.hpp"
#include "app/device/device_state.hpp"
#include "app/device/open_limit.hpp"
#include "app/shell/device_errors.hpp"
#include "app/shell/diagnostic_log.hpp"

namespace qvx::shell {

namespace {

bool is_listed(const DeviceState& state, const std::string& id) {
    return std::any_of(state.devices.begin(), state.devices.end(),
                       [&](const device::DeviceInfo& d) { return d.id == id; });
}

// The phase when nothing is listed.
DevicePhase nothing_listed_phase(const DeviceState& state, FlowClock::time_point now) {
    const bool iphone = std::any_of(
        state.charge_only.begin(), state.charge_only.end(),
        [](const device::ChargeOnlyEntry& e) { return e.kind == device::DeviceKind::iphone; });
    if (iphone)
        return DevicePhase::driverMissing;
    if (!state.charge_only.empty())
        return DevicePhase::chargeOnly;
    if (state.search_started_at) {
        const auto elapsed = whole_seconds_between(*state.search_started_at, now);
        if (!elapsed || *elapsed < kSearchWindow.count())
            return DevicePhase::searching;
    }
    return DevicePhase::notFound;
}

DevicePhase failure_phase(device::DeviceErrorKind kind) {
    switch (kind) {
        case device::DeviceErrorKind::Locked:
            return DevicePhase::locked;
        case device::DeviceErrorKind::AccessDenied:
            return DevicePhase::accessDenied;
        case device::DeviceErrorKind::DriverMissing:
            return DevicePhase::driverMissing;
        default:
            return DevicePhase::error;
    }
}

// Whether a probe session finds the device readable again: it lists a storage, and lets the
// listing of its files begin. A phone that shows its storages but refuses their files (access
// denied) is as locked as one that shows none; reopened on its storages alone, it would be read,
// refused and shown locked again at every probe.
bool lets_itself_be_read(device::DeviceSession& probe) {
    const auto storages = probe.storages();
    if (!storages || storages->empty())
        return false;
    // The first file or folder is enough.
    const auto listed = probe.list_items(device::make_cancel_flag(), [](device::ListEvent e) {
        return !std::holds_alternative<device::ListActivity>(e);
    });
    return listed.has_value();
}

void log_thread_failure(std::string_view what, const std::string& why) {
    diagnostic_logger(kDeviceTarget)->warn("{}: thread não iniciou: {}", what, why);
}

}  // namespace

void refresh_device_flow(const App& app, bool choose) {
    AppState& state = app_state(app);
    const bool usable = state.catalog.with(
        [](const CatalogState& c) { return catalog_usable(c.status, c.items.size()); });

    enum class Action { nothing, ask_choice, open, nothing_connected };
    Action action = Action::nothing;
    std::optional<device::DeviceInfo> to_open;
    const auto now = app.device_runtime().clock().now();
    state.device.with([&](DeviceState& d) {
        if (d.phase == DevicePhase::idle)
            return;
        const std::size_t n = d.devices.size();
        const bool current_listed = d.current && is_listed(d, d.current->id);
        if (current_listed && choose)
            action = Action::ask_choice;
        else if (current_listed && d.phase == DevicePhase::connecting)
            action = Action::nothing;
        else if (current_listed && d.phase == DevicePhase::ready && usable)
            action = Action::nothing;
        else if (current_listed && n == 1)
            action = Action::open;
        else if (current_listed)
            action = Action::ask_choice;
        else if (n == 0)
            action = Action::nothing_connected;
        else if (n == 1 && !choose)
            action = Action::open;
        else
            action = Action::ask_choice;

        switch (action) {
            case Action::nothing:
                break;
            case Action::ask_choice:
                d.phase = DevicePhase::choosing;
                d.error.reset();
                break;
            case Action::open:
                to_open = clone_device_info(d.devices.front());
                break;
            case Action::nothing_connected:
                d.current.reset();
                d.capabilities.reset();
                d.error.reset();
                d.phase = nothing_listed_phase(d, now);
                break;
        }
    });

    if (action == Action::open)
        spawn_open_thread(app, std::move(*to_open));
    else if (action != Action::nothing)
        emit_device_state(app);
}

void spawn_open_thread(const App& app, device::DeviceInfo device) {
    AppState& state = app_state(app);
    if (!state.provider)
        return;
    std::shared_ptr<device::DeviceProvider> provider = state.provider;
    const std::uint64_t older = close_session_in_background(app);
    const std::uint64_t token = state.device.with([&](DeviceState& d) {
        ++d.flow_token;
        d.phase = DevicePhase::connecting;
        d.current = device;
        d.capabilities.reset();
        d.error.reset();
        return d.flow_token;
    });
    emit_device_state(app);
    auto started = app.device_runtime().start("open", [&app, provider, device, token, older] {
        // A USB device takes one claim at a time: when this reopens the device that is open,
        // its old session must be gone before the new open claims it, not closed beside it.
        close_session_up_to(app_state(app).session, older);
        open_device_thread(app, provider, device, token);
    });
    if (!started) {
        // Without its thread the open cannot run; the flow reports it as a failed open rather
        // than staying in "connecting" for good.
        log_thread_failure("abrir o aparelho", started.error());
        state.device.with([&](DeviceState& d) {
            if (d.flow_token != token)
                return;
            d.phase = DevicePhase::error;
            d.error = io_cmd_error_text(started.error());
        });
        emit_device_state(app);
    }
}

void open_device_thread(const App& app, std::shared_ptr<device::DeviceProvider> provider,
                        const device::DeviceInfo& device, std::uint64_t token) {
    AppState& state = app_state(app);
    auto opened = open_within_limit(app, std::move(provider), device.id);
    const bool current =
        state.device.with([&](const DeviceState& d) { return d.flow_token == token; });
    if (!current)
        return;  // the flow moved on: a session that did open closes as `opened` ends

    if (!opened) {
        const device::DeviceError& e = opened.error();
        state.device.with([&](DeviceState& d) {
            d.phase = failure_phase(e.kind);
            d.error = device_error_payload(e, device.kind);
        });
        state.activity.error(
            fmt::format("não foi possível abrir o aparelho {}: {}", device.name, e.text()));
        emit_device_state(app);
        return;
    }

    std::unique_ptr<device::DeviceSession> session = std::move(*opened);
    const device::Capabilities caps = session->capabilities();
    const std::uint64_t number = state.session.session_counter.fetch_add(1) + 1;
    {
        std::lock_guard slot(state.session.mutex);
        state.session.session.reset();  // the older session closes here, under the slot lock
        state.session.session = std::move(session);
        state.session.number = number;
    }

    // A close or another open may have come while the slot was busy (a download holds it for
    // all its files). Then this session must not be shown as ready, nor left open unseen.
    const bool still_current = state.device.with([&](DeviceState& d) {
        if (d.flow_token != token)
            return false;
        d.phase = DevicePhase::ready;
        d.capabilities = caps;
        return true;
    });
    if (!still_current) {
        std::lock_guard slot(state.session.mutex);
        if (state.session.session && state.session.number == number)
            state.session.session.reset();
        return;
    }
    emit_device_state(app);
    start_catalog_read(app);
}

std::uint64_t close_session_in_background(const App& app) {
    AppState& state = app_state(app);
    state.catalog.with([](CatalogState& c) { c.cancel->store(true); });
    state.thumbnails.with([](ThumbCache& cache) { cache = ThumbCache{}; });
    const std::uint64_t counter = state.session.session_counter.load();
    auto started = app.device_runtime().start(
        "close", [&state, counter] { close_session_up_to(state.session, counter); });
    if (!started)
        log_thread_failure("fechar o aparelho", started.error());
    return counter;
}

void close_session_up_to(SessionSlot& slot, std::uint64_t number) {
    std::lock_guard hold(slot.mutex);
    if (slot.session && slot.number <= number)
        slot.session.reset();
}

namespace {

// Moves a flow that shows its device ready to "error" with the time-out's message, and closes
// the session in the background (without waiting for the device).
void show_stopped_answering(const App& app) {
    AppState& state = app_state(app);
    std::optional<device::DeviceInfo> current =
        state.device.with([](const DeviceState& d) -> std::optional<device::DeviceInfo> {
            if (d.phase != DevicePhase::ready || !d.current)
                return std::nullopt;
            return clone_device_info(*d.current);
        });
    if (!current)
        return;
    const CmdError error = device_error_payload(
        device::DeviceError::of(device::DeviceErrorKind::Timeout), current->kind);
    if (show_device_failure(app, current->id, error))
        state.activity.error("o aparelho parou de responder: " + current->name);
}

}  // namespace

bool show_device_failure(const App& app, const std::optional<std::string>& device_id,
                         CmdError error) {
    AppState& state = app_state(app);
    const bool ended = state.device.with([&](DeviceState& d) {
        if (d.phase != DevicePhase::ready || !d.current ||
            (device_id && d.current->id != *device_id))
            return false;
        // Answers still on their way belong to a session that is gone.
        ++d.flow_token;
        d.phase = DevicePhase::error;
        d.error = std::move(error);
        d.capabilities.reset();
        return true;
    });
    if (!ended)
        return false;
    close_session_in_background(app);
    emit_device_state(app);
    return true;
}

void end_stuck_session(const App& app, std::optional<std::uint64_t> session_number) {
    AppState& state = app_state(app);
    {
        std::lock_guard slot(state.session.mutex);
        if (!state.session.session || !state.session.session->stuck() ||
            (session_number && state.session.number != *session_number))
            return;
    }
    show_stopped_answering(app);
}

void end_unanswering_session(const App& app) {
    show_stopped_answering(app);
}

void schedule_search_timeout(const App& app) {
    AppState& state = app_state(app);
    const std::uint64_t token =
        state.device.with([](const DeviceState& d) { return d.flow_token; });
    auto started = app.device_runtime().start("search-timeout", [&app, token] {
        if (!app.device_runtime().clock().sleep_for(
                std::chrono::duration_cast<FlowClock::duration>(kSearchTimeoutDelay)))
            return;
        const bool still = app_state(app).device.with([&](const DeviceState& d) {
            return d.flow_token == token && d.phase == DevicePhase::searching;
        });
        if (still)
            refresh_device_flow(app, false);
    });
    if (!started)
        log_thread_failure("fim da busca", started.error());
}

void reprobe_locked_device(const App& app, const device::DeviceInfo& device,
                           std::shared_ptr<device::DeviceProvider> provider, std::uint64_t token,
                           std::uint64_t held_session) {
    AppState& state = app_state(app);
    FlowClock& clock = app.device_runtime().clock();
    const auto start = clock.now();
    while (true) {
        const auto elapsed = whole_seconds_between(start, clock.now());
        if (elapsed && *elapsed >= kReprobeLimit.count())
            return;
        if (!clock.sleep_for(kReprobeInterval))
            return;
        const bool go_on = state.device.with([&](const DeviceState& d) {
            return d.flow_token == token &&
                   (d.phase == DevicePhase::ready || d.phase == DevicePhase::locked) && d.current &&
                   d.current->id == device.id && is_listed(d, device.id);
        });
        if (!go_on)
            return;
        // A USB device takes one claim at a time: the session whose read failed still holds
        // the phone, and a probe beside it would be refused as busy for as long as it stays.
        close_session_up_to(state.session, held_session);
        auto probe = open_within_limit(app, provider, device.id);
        if (!probe)
            continue;
        const bool readable = lets_itself_be_read(**probe);
        probe->reset();  // the probe session closes before anything else happens
        if (!readable)
            continue;
        const bool current =
            state.device.with([&](const DeviceState& d) { return d.flow_token == token; });
        if (!current)
            return;
        spawn_open_thread(app, device);
        return;
    }
}

}  // namespace qvx::shell
