// The thread that owns one open device. It prepares the thread for device work, opens the
// device asking for read and write access (and, only when that is refused with access denied,
// for read access alone), prepares the content, property and resource objects and the two key
// sets, reports the open, and then runs the session's jobs one at a time until the session
// closes its job channel; then it closes the device. Everything it holds lives on that thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/portable_devices/portable_devices.hpp"
#include "qvx-device/channel.hpp"
#include "qvx-device/types.hpp"
#include "qvx-device/worker.hpp"

namespace qvx::device {

// What the session thread passes to every session job.
struct SessionContext {
    std::unique_ptr<pd::Device> device;
    std::unique_ptr<pd::Content> content;
    std::unique_ptr<pd::Properties> properties;
    std::unique_ptr<pd::Resources> resources;
    std::vector<pd::PropertyKey> item_keys;     // read for every listed object
    std::vector<pd::PropertyKey> storage_keys;  // read for storages
    bool read_write = false;                    // opened with read and write access
    std::shared_ptr<pd::AbortSignal> abort;     // the signal the device watches (may be null)
};

// Hangs an operation's cancel flag on the session's abort signal for as long as its job runs
// on the session thread (and clears a stall noted for the job before): the device call in
// progress sees the cancel even after the caller stopped waiting for it, and never sees the
// cancel of another operation.
class OperationHook {
  public:
    OperationHook(const SessionContext& ctx, std::shared_ptr<std::atomic<bool>> cancel);
    ~OperationHook();
    OperationHook(const OperationHook&) = delete;
    OperationHook& operator=(const OperationHook&) = delete;

  private:
    pd::AbortSignal* signal_;
};

// The properties read for every listed object, in this order.
std::vector<pd::PropertyKey> item_key_set();
// The properties read for storages, in this order.
std::vector<pd::PropertyKey> storage_key_set();

// The client information announced to the device (always "Quonderavelix" 1.0.0).
pd::ClientInfo make_client_info(std::uint32_t desired_access);

// The body of a "qvx-wpd-device" thread: opens `device_id` (handing the device `abort`, which
// the session sets when it closes and jobs hang their cancel flags on), answers on
// `open_reply` (success or the mapped error, stage Open), then serves `jobs`. Never throws.
void run_session_thread(std::shared_ptr<pd::Backend> backend, std::string device_id,
                        std::shared_ptr<pd::AbortSignal> abort,
                        Sender<DeviceResult<void>> open_reply, Receiver<Job<SessionContext>> jobs);

}  // namespace qvx::device
