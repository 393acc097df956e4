/*
 * Runs the provider's open on its own thread and waits for it on the flow clock up to the limit.
 * The two sides share a small record whose mutex settles who keeps the session: the caller takes a
 * stored result, or marks the open abandoned and the thread then lets the session go.
 */
#include "app/device/open_limit.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace qvx::shell {

namespace {

using K = device::DeviceErrorKind;

// Shared by the waiting caller and the thread of the open, which may outlive the wait.
struct PendingOpen {
    std::mutex m;
    std::optional<OpenResult> result;  // guarded by `m`
    bool abandoned = false;            // guarded by `m`
    // Atomic because the wait's condition reads it without taking `m`.
    std::atomic<bool> answered{false};
};

// An exception becomes an error result; if it left the thread's body, `answered` would stay false
// and the caller would wait out the full 120 s.
OpenResult call_open(device::DeviceProvider& provider, const std::string& id) {
    try {
        return provider.open_device(id);
    } catch (const std::exception& e) {
        return device::device_error(device::DeviceError::other(0, e.what()));
    } catch (...) {
        return device::device_error(device::DeviceError::other(0, "open_device"));
    }
}

}  // namespace

OpenResult open_within_limit(const App& app, std::shared_ptr<device::DeviceProvider> provider,
                             const std::string& id) {
    DeviceRuntime& runtime = app.device_runtime();
    FlowClock& clock = runtime.clock();
    auto pending = std::make_shared<PendingOpen>();
    // `provider` and `id` are captured by value since the thread may outlive this call.
    auto started = runtime.start("open-call", [clock = &clock, pending, provider, id] {
        OpenResult result = call_open(*provider, id);
        {
            std::lock_guard lock(pending->m);
            if (!pending->abandoned)
                pending->result = std::move(result);
            pending->answered.store(true);
        }
        // An abandoned open's session (still in `result`) closes here, outside the lock.
        result = device::device_error(K::Cancelled);
        clock->wake_waiters();
    });
    if (!started)
        return device::device_error(device::DeviceError::io(
            std::make_error_code(std::errc::resource_unavailable_try_again), started.error()));

    const WaitEnd end = clock.wait_for(std::chrono::duration_cast<FlowClock::duration>(kOpenLimit),
                                       [&] { return pending->answered.load(); });
    std::lock_guard lock(pending->m);
    // Looks at the result, not at `end`: an answer stored after the limit ran out but before this
    // lock was taken is still returned.
    if (pending->result)
        return std::move(*pending->result);
    pending->abandoned = true;
    return device::device_error(end == WaitEnd::stopped ? K::Cancelled : K::Timeout);
}

}  // namespace qvx::shell
