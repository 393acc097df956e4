// The desktop's volume monitor as the backend needs it: the mounts it holds (a desktop file
// manager mounts a freshly plugged phone as gphoto2:// or mtp://, and then the phone refuses a
// second claim) and a way to release one. `desktop_mount_of` is the rule that ties a mount to
// a camera; `gio_desktop_mounts` the real monitor over GIO.
//
// Threads: `DesktopMounts` may be used from any thread, one call at a time per object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/portable_devices/gphoto/camera_api.hpp"

namespace qvx::pd::gphoto {

struct DesktopMount {
    std::string name;
    std::string uri;  // the mount root, "mtp://SAMSUNG_Android_R58M123ABC/"

    bool operator==(const DesktopMount&) const = default;
};

class DesktopMounts {
  public:
    virtual ~DesktopMounts() = default;
    virtual std::vector<DesktopMount> list() = 0;
    // Unmounts one mount; false when it could not be released.
    virtual bool unmount(const DesktopMount& mount) = 0;
};

// The mount among `mounts` that holds `camera`: a gphoto2:// or mtp:// mount whose host names
// the camera's USB port ("[usb:001,005]") or carries its USB serial as the last '_'-separated
// part. None when the camera has neither, or nothing matches.
std::optional<DesktopMount> desktop_mount_of(const DetectedCamera& camera,
                                             const std::vector<DesktopMount>& mounts);

// The session's volume monitor over GIO (empty lists where there is no session bus).
std::shared_ptr<DesktopMounts> gio_desktop_mounts();

}  // namespace qvx::pd::gphoto
