#include "qvx-device/wpd/wpd_session.hpp"

#include "qvx-device/wpd/listing.hpp"
#include "qvx-device/wpd/transfer.hpp"

namespace qvx::device {

WpdSession::WpdSession(std::unique_ptr<ComWorker<SessionContext>> worker, DeviceInfo info,
                       Capabilities capabilities, WpdOptions options)
    : worker_(std::move(worker)),
      info_(std::move(info)),
      capabilities_(capabilities),
      options_(std::move(options)) {}

WpdSession::~WpdSession() = default;

DeviceResult<ListSummary> WpdSession::list_items(CancelFlag cancel, ListCallback callback) {
    return wpd_list_items(*worker_, std::move(cancel), std::move(callback), options_.local_to_utc);
}

DeviceResult<std::uint64_t> WpdSession::read_file(const std::string& object_id, ByteSink& sink,
                                                  CancelFlag cancel, ProgressCallback progress) {
    return wpd_read_file(*worker_, object_id, sink, std::move(cancel), progress);
}

DeviceResult<void> WpdSession::delete_item(const std::string& object_id) {
    return wpd_delete_item(*worker_, object_id);
}

DeviceResult<std::optional<std::vector<std::uint8_t>>> WpdSession::thumbnail(
    const std::string& object_id) {
    return wpd_thumbnail(*worker_, object_id);
}

DeviceResult<std::vector<StorageInfo>> WpdSession::storages() {
    return wpd_storages(*worker_);
}

}  // namespace qvx::device
