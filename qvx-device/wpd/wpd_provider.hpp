// The provider over the portable-devices seam. One manager thread ("qvx-wpd-manager") holds the
// device manager and serves the device lists; each opened device gets a session thread of its
// own. Callers wait at most the reply limit for a manager answer; after one time-out the
// manager is stuck for the rest of the process and every list fails at once with `Timeout`.
//
// Threads: share the provider freely (it is built once and held as a shared object); any
// number of threads may call it at once. Releasing it waits for the manager thread unless that
// is stuck.
#pragma once

#include <memory>

#include "qvx-device/provider.hpp"
#include "qvx-device/worker.hpp"
#include "qvx-device/wpd/wpd_options.hpp"

namespace qvx::device {

class WpdProvider final : public DeviceProvider {
  public:
    WpdProvider(std::unique_ptr<ComWorker<pd::DeviceManager>> manager, WpdOptions options);
    ~WpdProvider() override;

    // The manager's devices (`list_wpd_devices_job`).
    DeviceResult<std::vector<DeviceInfo>> list_devices() override;
    // The USB phones no listed device accounts for.
    DeviceResult<std::vector<ChargeOnlyEntry>> list_charge_only() override;
    // Both from one manager listing and one look at the USB list.
    ConnectedDevices list_connected() override;
    // The options' signature, when given.
    std::optional<std::string> change_signature() override;
    // Looks the id up in `list_devices` (exact bytes), starts a session thread, waits for its
    // open report without limit, then asks it which access it got (within the reply limit).
    DeviceResult<std::unique_ptr<DeviceSession>> open_device(const std::string& id) override;

    // True once a manager reply did not come in time.
    bool stuck() const { return manager_->stuck(); }

  private:
    std::unique_ptr<ComWorker<pd::DeviceManager>> manager_;
    WpdOptions options_;
};

// Starts the manager thread and waits (without limit) for its report: the provider, or the
// error that kept the manager from starting (`Io` when the thread cannot start; `Other` with
// code 0 and "thread COM encerrou" when it ended without a report).
DeviceResult<std::shared_ptr<WpdProvider>> start_wpd_provider(WpdOptions options);

}  // namespace qvx::device
