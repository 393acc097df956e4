/*
 * Hands each device operation to a function that takes the session's worker, adding what the
 * session holds: the time conversion option, the abort signal and the pending read-ahead. A hint
 * parks its read-ahead in `ahead_`, and the next file read takes it from there. `ahead_m_` guards
 * this hand-over, since several threads may call at once.
 */
#include "qvx-device/wpd/wpd_session.hpp"

#include <utility>

#include "qvx-device/wpd/listing.hpp"
#include "qvx-device/wpd/transfer.hpp"

namespace qvx::device {

WpdSession::WpdSession(std::unique_ptr<ComWorker<SessionContext>> worker, DeviceInfo info,
                       Capabilities capabilities, WpdOptions options,
                       std::shared_ptr<pd::AbortSignal> abort)
    : worker_(std::move(worker)),
      info_(std::move(info)),
      capabilities_(capabilities),
      options_(std::move(options)),
      abort_(std::move(abort)) {}

// `closing` is raised first, so that a device call in progress is told to end before the worker's
// release waits for its thread.
WpdSession::~WpdSession() {
    if (abort_)
        abort_->closing.store(true);
    ahead_.reset();
    worker_.reset();
}

DeviceResult<ListSummary> WpdSession::list_items(CancelFlag cancel, ListCallback callback) {
    return wpd_list_items(*worker_, std::move(cancel), std::move(callback), options_.local_to_utc);
}

DeviceResult<std::uint64_t> WpdSession::read_file(const std::string& object_id, ByteSink& sink,
                                                  CancelFlag cancel, ProgressCallback progress) {
    std::function<void()> on_stall;
    if (abort_)
        on_stall = [signal = abort_] { signal->stalled.store(true); };
    // Moved out under the lock but used without it, so a long read does not block a new hint; what
    // the read leaves goes back.
    std::optional<ReadAhead> ahead;
    {
        std::lock_guard lock(ahead_m_);
        ahead = std::exchange(ahead_, std::nullopt);
    }
    auto read =
        wpd_read_file(*worker_, object_id, sink, std::move(cancel), progress, on_stall, &ahead);
    if (ahead) {
        std::lock_guard lock(ahead_m_);
        if (!ahead_)  // unless a newer hint came meanwhile
            ahead_ = std::move(ahead);
    }
    return read;
}

void WpdSession::read_ahead(std::span<const std::string> object_ids, CancelFlag cancel) {
    // Declared before the lock, so the old read-ahead is destroyed after the mutex is released.
    std::optional<ReadAhead> dropped;
    std::lock_guard lock(ahead_m_);
    dropped = std::exchange(ahead_, std::nullopt);
    if (!object_ids.empty())
        ahead_ =
            wpd_read_ahead(*worker_, std::vector<std::string>(object_ids.begin(), object_ids.end()),
                           std::move(cancel));
}

DeviceResult<Deletion> WpdSession::delete_item(const std::string& object_id, CancelFlag cancel) {
    return wpd_delete_item(*worker_, object_id, std::move(cancel));
}

DeviceResult<std::optional<std::vector<std::uint8_t>>> WpdSession::thumbnail(
    const std::string& object_id, CancelFlag cancel) {
    return wpd_thumbnail(*worker_, object_id, std::move(cancel));
}

DeviceResult<std::vector<StorageInfo>> WpdSession::storages() {
    return wpd_storages(*worker_);
}

}  // namespace qvx::device
