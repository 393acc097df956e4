#include "qvx-device/wpd/wpd_session.hpp"

namespace qvx::device {

WpdSession::WpdSession(std::unique_ptr<ComWorker<SessionContext>> worker, DeviceInfo info,
                       Capabilities capabilities, WpdOptions options)
    : worker_(std::move(worker)),
      info_(std::move(info)),
      capabilities_(capabilities),
      options_(std::move(options)) {}

WpdSession::~WpdSession() = default;

// Not yet served over this provider.
DeviceResult<ListSummary> WpdSession::list_items(CancelFlag, ListCallback) {
    return device_error(DeviceErrorKind::Unsupported);
}
DeviceResult<std::uint64_t> WpdSession::read_file(const std::string&, ByteSink&, CancelFlag,
                                                  ProgressCallback) {
    return device_error(DeviceErrorKind::Unsupported);
}
DeviceResult<void> WpdSession::delete_item(const std::string&) {
    return device_error(DeviceErrorKind::Unsupported);
}
DeviceResult<std::optional<std::vector<std::uint8_t>>> WpdSession::thumbnail(const std::string&) {
    return device_error(DeviceErrorKind::Unsupported);
}
DeviceResult<std::vector<StorageInfo>> WpdSession::storages() {
    return device_error(DeviceErrorKind::Unsupported);
}

}  // namespace qvx::device
