// What the portable-device provider is built from: the backend, the clock its reply limits are
// measured on, the limit itself and the grace given to a device asked to end a call, how its
// threads are started, where the USB list comes from and how device-local times become UTC. The
// defaults serve the product; tests replace the clock, the limit, the work meter and the starter.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/portable_devices/portable_devices.hpp"
#include "qvx-device/usb.hpp"
#include "qvx-device/wait_clock.hpp"
#include "qvx-device/worker.hpp"
#include "qvx-device/wpd/wpd_date.hpp"

namespace qvx::device {

struct WpdOptions {
    std::shared_ptr<pd::Backend> backend;
    std::shared_ptr<WaitClock> clock = steady_wait_clock();
    std::chrono::nanoseconds reply_limit = kReplyLimit;
    // How long a session's close, and a stalled read asked to end, wait for the device.
    std::chrono::nanoseconds close_grace = kCloseGrace;
    ThreadStarter start_thread = start_named_thread;
    // What tells a reply limit that a session's thread is still working (the library going
    // through what the device sent); tests give a meter they move by hand.
    WorkMeterMaker work_meter = thread_cpu_meter;
    UsbInstanceIds usb_instance_ids = system_usb_instance_ids();
    LocalToUtc local_to_utc = system_local_to_utc();
    // What tells the provider that the set of devices may have changed (the system's USB
    // tree for the product); none: the provider cannot tell, and pollers ask every time.
    std::function<std::string()> change_signature;
};

}  // namespace qvx::device
