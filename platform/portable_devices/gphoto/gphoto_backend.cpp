/*
 * Turns detected cameras into the seam's manager and device objects. The backend creates both and
 * gives them one shared book of ids and the same camera API. The manager answers its queries from
 * the snapshot of its last refresh, so a refresh has to come first. A device ignores that
 * snapshot: opening detects the cameras again, looks the id up, claims the phone and puts the
 * handle in a session, which content objects then share until the device closes.
 */
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"

#include <algorithm>

#include "platform/portable_devices/gphoto/gphoto_ids.hpp"
#include "platform/portable_devices/gphoto/gphoto_session.hpp"
#include "platform/portable_devices/gphoto/libgphoto2_api.hpp"

namespace qvx::pd::gphoto {
namespace {

struct Listed {
    std::string id;
    DetectedCamera camera;
};

// The cameras present, each with its id; a device the library matched twice (two entries on
// one port) is listed once.
Result<std::vector<Listed>> list_cameras(CameraApi& api, DeviceIds& ids) {
    auto found = api.detect();
    if (!found)
        return std::unexpected(failure_of(found.error()));
    // The ids run parallel to the detected cameras, and an empty one marks an entry to leave out.
    // They are assigned before the loop below, which moves the cameras out of the detected list.
    const std::vector<std::string> assigned = ids.assign(*found);
    std::vector<Listed> out;
    for (std::size_t i = 0; i < found->size(); ++i)
        if (!assigned[i].empty())
            out.push_back(Listed{assigned[i], std::move((*found)[i])});
    return out;
}

constexpr std::uint16_t kAppleVendorId = 0x05ac;

// Compares the mapped result rather than the library's own code, so every code that maps to busy
// counts.
bool busy(GpCode code) {
    return hresult_of(code) == hr::busy;
}

class GphotoManager final : public DeviceManager {
  public:
    GphotoManager(std::shared_ptr<CameraApi> api, std::shared_ptr<DeviceIds> ids)
        : api_(std::move(api)), ids_(std::move(ids)) {}

    Result<void> refresh_device_list() override {
        auto list = list_cameras(*api_, *ids_);
        if (!list)
            return std::unexpected(list.error());
        // Replaced only once detection has succeeded; after a failed refresh the earlier list
        // still answers.
        listed_ = std::move(*list);
        return {};
    }

    // Reads the snapshot without detecting, so the result is empty until a refresh has found
    // something.
    Result<std::vector<std::string>> get_devices() override {
        std::vector<std::string> ids;
        for (const auto& l : listed_)
            ids.push_back(l.id);
        return ids;
    }

    Result<std::string> device_friendly_name(const std::string& device_id) override {
        auto* l = find(device_id);
        if (!l)
            return failure(hr::device_not_connected);
        return l->camera.product.value_or(l->camera.model);
    }

    Result<std::string> device_manufacturer(const std::string& device_id) override {
        auto* l = find(device_id);
        if (!l)
            return failure(hr::device_not_connected);
        // A known phone without a manufacturer string gives not_found, which callers can tell from
        // an id that is not listed.
        if (!l->camera.manufacturer)
            return failure(hr::not_found);
        return *l->camera.manufacturer;
    }

  private:
    // The pointer aims into the snapshot and is good only until the next refresh replaces it.
    const Listed* find(const std::string& id) const {
        for (const auto& l : listed_)
            if (l.id == id)
                return &l;
        return nullptr;
    }

    std::shared_ptr<CameraApi> api_;
    std::shared_ptr<DeviceIds> ids_;
    std::vector<Listed> listed_;
};

class GphotoDevice final : public Device {
  public:
    GphotoDevice(const GphotoOptions& options, std::shared_ptr<DeviceIds> ids)
        : api_(options.api), mounts_(options.mounts), options_(options), ids_(std::move(ids)) {}
    ~GphotoDevice() override { close_session(); }

    // The old session goes first, so a failed open leaves the device closed, even if it was open
    // before.
    Result<void> open(const std::string& device_id, const ClientInfo&) override {
        close_session();
        auto list = list_cameras(*api_, *ids_);
        if (!list)
            return std::unexpected(list.error());
        auto it = std::find_if(list->begin(), list->end(),
                               [&](const Listed& l) { return l.id == device_id; });
        if (it == list->end())
            return failure(hr::device_not_connected);
        auto handle =
            open_releasing_desktop_mount(*api_, it->camera, mounts_.get(), options_.retry_clock);
        if (!handle) {
            Failure failed = failure_of(handle.error());
            // The holder is looked up only for a claim that is still busy after the retries, and
            // only when the failure has an info record to carry it. With no holder found the
            // description is set to empty.
            if (busy(handle.error()) && failed.info)
                failed.info->restricted_description =
                    device_holder(it->camera, options_.proc_root).value_or("");
            return std::unexpected(std::move(failed));
        }
        (*handle)->watch_abort(abort_);
        session_ = std::make_shared<CameraSession>();
        session_->handle = std::shared_ptr<CameraHandle>(std::move(*handle));
        session_->apple = it->camera.vendor_id == kAppleVendorId;
        // Decided by the port's prefix alone: "disk:/x" sets it, "usb:001,005" does not.
        session_->exact_sizes = it->camera.port.starts_with("disk:");
        return {};
    }

    Result<std::unique_ptr<Content>> content() override {
        if (!session_)
            return failure(hr::device_not_open);
        return make_gphoto_content(session_);
    }

    Result<void> close() override {
        close_session();
        return {};
    }

    // Only stores the signal; open passes it to the new handle, so one set after opening takes
    // effect at the next open.
    void watch_abort(std::shared_ptr<const AbortSignal> signal) override {
        abort_ = std::move(signal);
    }

  private:
    // Content objects may outlive the close; they find the handle gone.
    void close_session() {
        // The handle is dropped inside the shared session first. Resetting session_ alone would
        // leave the phone claimed for as long as a content object kept the session.
        if (session_)
            session_->handle.reset();
        session_.reset();
    }

    std::shared_ptr<CameraApi> api_;
    std::shared_ptr<DesktopMounts> mounts_;
    GphotoOptions options_;
    std::shared_ptr<DeviceIds> ids_;
    std::shared_ptr<const AbortSignal> abort_;
    std::shared_ptr<CameraSession> session_;
};

class GphotoBackend final : public Backend {
  public:
    explicit GphotoBackend(GphotoOptions options) : options_(std::move(options)) {}

    Result<void> init_thread() override { return {}; }
    void uninit_thread() override {}

    Result<std::unique_ptr<DeviceManager>> create_manager() override {
        return std::unique_ptr<DeviceManager>(std::make_unique<GphotoManager>(options_.api, ids_));
    }

    Result<std::unique_ptr<Device>> create_device() override {
        return std::unique_ptr<Device>(std::make_unique<GphotoDevice>(options_, ids_));
    }

  private:
    GphotoOptions options_;
    // One book of ids for the manager and every device, so that an id the list gave opens
    // the same phone.
    std::shared_ptr<DeviceIds> ids_ = std::make_shared<DeviceIds>();
};

}  // namespace

std::shared_ptr<Backend> make_gphoto_backend(GphotoOptions options) {
    return std::make_shared<GphotoBackend>(std::move(options));
}

std::shared_ptr<Backend> libgphoto2_backend(std::vector<std::string> directory_devices, bool usb) {
    Libgphoto2Options options;
    options.directory_devices = std::move(directory_devices);
    options.usb = usb;
    auto api = make_libgphoto2_api(std::move(options));
    if (!api)
        return nullptr;
    // The options left out keep their defaults: the steady retry clock and "/proc".
    return make_gphoto_backend(GphotoOptions{std::move(*api), gio_desktop_mounts()});
}

}  // namespace qvx::pd::gphoto
