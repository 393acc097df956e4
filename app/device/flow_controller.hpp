// The device flow controller: decides what the flow does next (`refresh_device_flow`), opens a
// device on a short-lived thread and records the outcome (`spawn_open_thread`), closes the open
// session on a thread of its own (`close_session_in_background`), ends the 12-second search
// window (`schedule_search_timeout`) and keeps trying a device whose catalogue read found it
// locked or gone (`reprobe_locked_device`).
//
// Every thread started here carries the flow token of its start and gives up without changing
// anything once the token has moved on; a close carries the session counter instead, so a late
// close never closes a newer session. Threads run through the application's device runtime
// (its clock for every wait). Locks are taken one at a time, never nested; no device call and
// no event runs under the device state lock. All functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/device/device_state.hpp"
#include "app/shell/app.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

// "searching" lasts while fewer than this many whole seconds have passed since the search began.
inline constexpr std::chrono::seconds kSearchWindow{12};
// The search time-out thread sleeps this long (12.1 s).
inline constexpr std::chrono::nanoseconds kSearchTimeoutDelay =
    std::chrono::seconds(12) + std::chrono::milliseconds(100);
// The re-probe sleeps this long before each probe and ends after this many whole seconds.
inline constexpr std::chrono::seconds kReprobeInterval{3};
inline constexpr std::chrono::seconds kReprobeLimit{600};

// Looks at the listed devices, the current device, the catalogue and the search window and
// moves the flow on: nothing, "choosing", an open, or (nothing listed) "driverMissing",
// "chargeOnly", "searching" or "notFound". `choose`: the page wants the user to pick.
void refresh_device_flow(const App& app, bool choose);

// Closes the open session in the background, makes `device` current in the phase
// "connecting" (a new flow token), sends the state and opens the device on a new thread.
// Nothing without a device provider.
void spawn_open_thread(const App& app, device::DeviceInfo device);

// The body of the open thread: opens the device and, while `token` is still the flow token,
// installs the session ("ready", then a catalogue read) or records the failure.
void open_device_thread(const App& app, std::shared_ptr<device::DeviceProvider> provider,
                        const device::DeviceInfo& device, std::uint64_t token);

// Stops the catalogue read, empties the thumbnail cache and closes, on a new thread, the
// session in the slot when its number is not above the counter read now. Returns at once, with
// that counter.
std::uint64_t close_session_in_background(const App& app);

// Closes the session in `slot` when its number is not above `number` (a newer session stays);
// the session is dropped under the slot's lock.
void close_session_up_to(SessionSlot& slot, std::uint64_t number);

// Ends, visibly, a session whose device stopped answering: when the session in the slot
// (number `session_number`, or any when absent) is stuck and the flow shows it ready, the flow
// moves to "error" with the time-out's message, the activity log says so and the session is
// closed in the background (without waiting for the device). Otherwise nothing. Call it after
// a device operation failed with `Timeout`, with the slot's lock released.
void end_stuck_session(const App& app, std::optional<std::uint64_t> session_number = {});

// Ends, visibly, a session whose device stopped answering though it is still plugged in: when
// the flow shows it ready, the flow moves to "error" with the time-out's message (its action
// opens the device again), the activity log says so and the session is closed in the
// background. Call it with no lock held.
void end_unanswering_session(const App& app);

// Ends, visibly, a flow whose open device failed in a way the user must act on (its listing
// refused, it stopped answering): when the flow shows the device (`device_id`, or any when
// absent) ready, it moves to "error" with `error` (its action opens the device again), the
// session is closed in the background and the state is sent. Returns whether it did. Call it
// with no lock held.
bool show_device_failure(const App& app, const std::optional<std::string>& device_id,
                         CmdError error);

// Starts the thread that ends the search window: after 12.1 s, when the token and the phase
// "searching" are unchanged, the flow is refreshed.
void schedule_search_timeout(const App& app);

// The re-probe thread's body: every 3 s, for up to 600 s, while the flow still shows `device`
// ready or locked under `token`, opens a probe session and, once it lists a storage and lets the
// listing of its files begin, reopens the device. Before a probe it closes the session whose
// read failed (number `held_session` or lower), so a device that takes one claim at a time
// answers the probe.
void reprobe_locked_device(const App& app, const device::DeviceInfo& device,
                           std::shared_ptr<device::DeviceProvider> provider, std::uint64_t token,
                           std::uint64_t held_session);

}  // namespace qvx::shell
