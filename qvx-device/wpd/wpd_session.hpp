// One device opened through the portable-device provider: a session thread of its own
// ("qvx-wpd-device"), the record the device was listed with and the capabilities fixed at
// open. Every operation is a job on the session thread; the caller waits at most the reply
// limit for each answer (for each message of a listing or a transfer), after which the session
// is stuck: every later operation fails at once with `Timeout`, and releasing the session does
// not wait for its thread. A set cancel flag ends the caller's wait at once (within
// `kCancelLook`), also while the device sends nothing; the job ends when its device call does.
//
// Threads: any thread may call a session, several at once; jobs run one at a time in posting
// order. Releasing a session cancels the device call in progress and waits, for a few seconds
// at most, until its queued jobs have run and the device is closed, so release it off the
// user-interface thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "qvx-device/provider.hpp"
#include "qvx-device/worker.hpp"
#include "qvx-device/wpd/session_thread.hpp"
#include "qvx-device/wpd/transfer.hpp"
#include "qvx-device/wpd/wpd_options.hpp"

namespace qvx::device {

class WpdSession final : public DeviceSession {
  public:
    // `abort` is the signal the session thread handed its device: each job hangs its
    // operation's cancel flag on it while it runs (`OperationHook`), so that a cancel reaches
    // the device call in progress; releasing the session raises it for good, and waits for the
    // thread at most the options' close grace.
    WpdSession(std::unique_ptr<ComWorker<SessionContext>> worker, DeviceInfo info,
               Capabilities capabilities, WpdOptions options,
               std::shared_ptr<pd::AbortSignal> abort = nullptr);
    ~WpdSession() override;

    const DeviceInfo& device_info() const override { return info_; }
    Capabilities capabilities() const override { return capabilities_; }
    DeviceResult<ListSummary> list_items(CancelFlag cancel, ListCallback callback) override;
    DeviceResult<std::uint64_t> read_file(const std::string& object_id, ByteSink& sink,
                                          CancelFlag cancel, ProgressCallback progress) override;
    void read_ahead(std::span<const std::string> object_ids, CancelFlag cancel) override;
    DeviceResult<Deletion> delete_item(const std::string& object_id,
                                       CancelFlag cancel = nullptr) override;
    DeviceResult<std::optional<std::vector<std::uint8_t>>> thumbnail(
        const std::string& object_id, CancelFlag cancel = nullptr) override;
    DeviceResult<std::vector<StorageInfo>> storages() override;

    // True once a reply did not come in time.
    bool stuck() const override { return worker_->stuck(); }

  private:
    std::unique_ptr<ComWorker<SessionContext>> worker_;
    DeviceInfo info_;
    Capabilities capabilities_;
    WpdOptions options_;
    std::shared_ptr<pd::AbortSignal> abort_;
    std::mutex ahead_m_;
    std::optional<ReadAhead> ahead_;  // the files read ahead and not yet collected, if any
};

}  // namespace qvx::device
