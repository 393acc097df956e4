#include "platform/portable_devices/gphoto/gphoto_backend.hpp"

#include <algorithm>
#include <map>

#include "platform/portable_devices/gphoto/gphoto_ids.hpp"
#include "platform/portable_devices/gphoto/gphoto_session.hpp"
#include "platform/portable_devices/gphoto/libgphoto2_api.hpp"

namespace qvx::pd::gphoto {
namespace {

struct Listed {
    std::string id;
    DetectedCamera camera;
};

// The cameras present, each with its id; duplicates of an id (two ports of one device) are
// listed once.
Result<std::vector<Listed>> list_cameras(CameraApi& api) {
    auto found = api.detect();
    if (!found)
        return std::unexpected(failure_of(found.error()));
    std::vector<Listed> out;
    std::map<std::string, std::size_t> unnamed;
    for (auto& camera : *found) {
        const std::string key = device_id_of(camera, 0);
        std::string id = device_id_of(camera, unnamed[key]++);
        if (std::any_of(out.begin(), out.end(), [&](const Listed& l) { return l.id == id; }))
            continue;
        out.push_back(Listed{std::move(id), std::move(camera)});
    }
    return out;
}

constexpr std::uint16_t kAppleVendorId = 0x05ac;

bool busy(GpCode code) {
    return hresult_of(code) == hr::busy;
}

class GphotoManager final : public DeviceManager {
  public:
    explicit GphotoManager(std::shared_ptr<CameraApi> api) : api_(std::move(api)) {}

    Result<void> refresh_device_list() override {
        auto list = list_cameras(*api_);
        if (!list)
            return std::unexpected(list.error());
        listed_ = std::move(*list);
        return {};
    }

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
        if (!l->camera.manufacturer)
            return failure(hr::not_found);
        return *l->camera.manufacturer;
    }

  private:
    const Listed* find(const std::string& id) const {
        for (const auto& l : listed_)
            if (l.id == id)
                return &l;
        return nullptr;
    }

    std::shared_ptr<CameraApi> api_;
    std::vector<Listed> listed_;
};

class GphotoDevice final : public Device {
  public:
    GphotoDevice(std::shared_ptr<CameraApi> api, std::shared_ptr<DesktopMounts> mounts)
        : api_(std::move(api)), mounts_(std::move(mounts)) {}
    ~GphotoDevice() override { close_session(); }

    Result<void> open(const std::string& device_id, const ClientInfo&) override {
        close_session();
        auto list = list_cameras(*api_);
        if (!list)
            return std::unexpected(list.error());
        auto it = std::find_if(list->begin(), list->end(),
                               [&](const Listed& l) { return l.id == device_id; });
        if (it == list->end())
            return failure(hr::device_not_connected);
        auto handle = api_->open(it->camera);
        if (!handle && busy(handle.error()) && mounts_) {
            // The desktop's volume monitor often holds a phone it just saw; release its
            // mount of this very device and try once more.
            auto mount = desktop_mount_of(it->camera, mounts_->list());
            if (mount && mounts_->unmount(*mount))
                handle = api_->open(it->camera);
        }
        if (!handle)
            return std::unexpected(failure_of(handle.error()));
        session_ = std::make_shared<CameraSession>();
        session_->handle = std::shared_ptr<CameraHandle>(std::move(*handle));
        session_->apple = it->camera.vendor_id == kAppleVendorId;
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

  private:
    // Content objects may outlive the close; they find the handle gone.
    void close_session() {
        if (session_)
            session_->handle.reset();
        session_.reset();
    }

    std::shared_ptr<CameraApi> api_;
    std::shared_ptr<DesktopMounts> mounts_;
    std::shared_ptr<CameraSession> session_;
};

class GphotoBackend final : public Backend {
  public:
    explicit GphotoBackend(GphotoOptions options) : options_(std::move(options)) {}

    Result<void> init_thread() override { return {}; }
    void uninit_thread() override {}

    Result<std::unique_ptr<DeviceManager>> create_manager() override {
        return std::unique_ptr<DeviceManager>(std::make_unique<GphotoManager>(options_.api));
    }

    Result<std::unique_ptr<Device>> create_device() override {
        return std::unique_ptr<Device>(
            std::make_unique<GphotoDevice>(options_.api, options_.mounts));
    }

  private:
    GphotoOptions options_;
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
    return make_gphoto_backend(GphotoOptions{std::move(*api), gio_desktop_mounts()});
}

}  // namespace qvx::pd::gphoto
