// The portable-devices backend over libgphoto2 (through the `CameraApi` wrapper): its ptp2
// driver speaks MTP to Android phones and PTP to iPhones, so both come through one backend.
//
// - The device list comes from the port and abilities lists only: listing never opens a
//   session or claims a device. Ids: `device_id_of`; the friendly name is the USB product
//   string (else the driver's model name), the manufacturer the USB manufacturer string.
// - Objects: the device object's children are the storages (none for a locked phone or an
//   untrusted iPhone); below them folders then files, per folder, with name, size (left out
//   when unknown), modification date (UTC) and a picture-transfer format from the MIME type.
//   Listings and file information are cached per folder for the life of the open device.
// - Data: read in pieces with the driver's partial reads; where it has none, a helper thread
//   streams the whole file through a bounded buffer, so no file is held in memory. Thumbnails
//   come from the driver's preview; deletion is per object, with per-object results.
// - Opening: when the claim is refused as busy and the desktop's volume monitor holds a mount
//   of the same device, that mount is released and the claim retried until the mount is gone
//   (for a few seconds at most). A claim that stays busy names the program holding the phone,
//   where Linux tells it, as the failure's restricted description.
//
// Threads: as the seam says; the backend object itself may be shared by every thread.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/portable_devices/gphoto/camera_api.hpp"
#include "platform/portable_devices/gphoto/desktop_mounts.hpp"
#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd::gphoto {

struct GphotoOptions {
    std::shared_ptr<CameraApi> api;
    std::shared_ptr<DesktopMounts> mounts;          // none: a busy claim stays busy
    RetryClock retry_clock = steady_retry_clock();  // the claim's retries after a release
    std::filesystem::path proc_root = "/proc";      // where a busy phone's holder is looked for
};

std::shared_ptr<Backend> make_gphoto_backend(GphotoOptions options);

// The product's backend: libgphoto2 with the desktop's GIO mounts, plus the folders given as
// directory-driver cameras (with `usb` false, only those). None when libgphoto2 cannot load a
// driver.
std::shared_ptr<Backend> libgphoto2_backend(std::vector<std::string> directory_devices = {},
                                            bool usb = true);

}  // namespace qvx::pd::gphoto
