// The desktop's volume monitor as the backend needs it: the mounts it holds (a desktop file
// manager mounts a freshly plugged phone as gphoto2:// or mtp://, and then the phone refuses a
// second claim) and a way to release one. `desktop_mount_of` is the rule that ties a mount to
// a camera; `open_releasing_desktop_mount` the claim that releases the desktop's hold and
// waits for it to go; `device_holder` names another program that holds a phone;
// `gio_desktop_mounts` the real monitor over GIO.
//
// Threads: `DesktopMounts` may be used from any thread, one call at a time per object; the
// real one does its GIO work on the thread of the desktop's main loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/portable_devices/gphoto/camera_api.hpp"

namespace qvx::pd::gphoto {

struct DesktopMount {
    std::string name;
    std::string uri;  // the mount root, "mtp://SAMSUNG_Android_R58M123ABC/"
    // The USB device node of the phone behind the mount, as the volume monitor identifies its
    // volume ("/dev/bus/usb/001/005"); empty when it gives none.
    std::string unix_device;

    bool operator==(const DesktopMount&) const = default;
};

class DesktopMounts {
  public:
    virtual ~DesktopMounts() = default;
    virtual std::vector<DesktopMount> list() = 0;
    // Asks for one mount to be released; false when it could not be (or the answer did not
    // come in time). The mount may take a moment more to go.
    virtual bool unmount(const DesktopMount& mount) = 0;
};

// The node of a camera's USB device, "/dev/bus/usb/001/005" for "usb:001,005"; empty for
// another port.
std::string usb_device_node(const DetectedCamera& camera);

// The name udev gives a USB device (ID_SERIAL: "<vendor>_<model>[_<serial>]", from its
// descriptor strings, with white space and unusual characters as '_'), which the volume
// monitor uses as the mount's host; empty when the camera has no descriptor strings.
std::string udev_serial_of(const DetectedCamera& camera);

// The mount among `mounts` that holds `camera`: the one whose volume is its USB device node;
// failing that, a gphoto2:// or mtp:// mount whose host names its USB port ("[usb:001,005]")
// or is its udev name (`udev_serial_of`), or carries its USB serial as the last
// '_'-separated part. None when nothing matches.
std::optional<DesktopMount> desktop_mount_of(const DetectedCamera& camera,
                                             const std::vector<DesktopMount>& mounts);

// How the claim's retries tell time and wait; tests pass a clock that moves when waited on.
struct RetryClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;
};
RetryClock steady_retry_clock();

// How long the claim is retried after the desktop's mount was asked to go, and how often.
inline constexpr std::chrono::seconds kReleaseLimit{4};
inline constexpr std::chrono::milliseconds kReleaseRetryEvery{250};

// Opens `camera`. When the claim is refused as busy and `mounts` holds a mount of the camera,
// that mount is released, and the claim tried again until it succeeds, fails for another
// reason, or `kReleaseLimit` has passed on `clock`.
GpResult<std::unique_ptr<CameraHandle>> open_releasing_desktop_mount(CameraApi& api,
                                                                     const DetectedCamera& camera,
                                                                     DesktopMounts* mounts,
                                                                     const RetryClock& clock);

// The other program that holds the camera's USB device open, as Linux tells it (a process
// under `proc_root` with a descriptor of the device node, other than this one): its command
// name and process id, with the desktop's file-access services named as such
// ("gvfsd-mtp (GVfs, PID 1234)", "kiod5 (KIO, PID 99)", "gphoto2 (PID 4242)"). None when no
// process this user may look at holds it.
std::optional<std::string> device_holder(const DetectedCamera& camera,
                                         const std::filesystem::path& proc_root = "/proc");

// The session's volume monitor over GIO (empty lists where there is no session bus). Its GIO
// calls run on the thread that iterates the default main context (the desktop host's main
// loop); where nothing iterates it within `wait`, the list is empty and nothing is released.
std::shared_ptr<DesktopMounts> gio_desktop_mounts(
    std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

}  // namespace qvx::pd::gphoto
