// "Check USB access": what this application sees of the USB devices and of the rules that give
// the user access to phones, for a user whose phone is plugged in but not read. Each device
// with its names, its ids and whether its device file under /dev/bus/usb lets this user read
// and write (which libgphoto2 needs); then whether the libgphoto2 package's udev rules, which
// grant that access to the user at the desktop, are installed. Reads only; never fails (what
// cannot be read is reported as such). Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

struct UsbAccessPlaces {
    std::filesystem::path devices;             // shaped like /sys/bus/usb/devices
    std::filesystem::path device_files;        // shaped like /dev/bus/usb
    std::vector<std::filesystem::path> rules;  // the udev files that grant phones' access
};

// The system's places: /sys/bus/usb/devices, /dev/bus/usb and libgphoto2's rules and hardware
// database.
UsbAccessPlaces system_usb_access_places();

// Whether this process may read and write the file.
using AccessCheck = std::function<bool(const std::filesystem::path&)>;
bool can_read_and_write(const std::filesystem::path& path);

// {"listed", "devices": [{"name", "vendorId", "productId", "deviceFile", "access"}], "rules":
// [{"path", "present"}]}; "listed" is false when the USB devices cannot be listed at all (no
// readable sysfs tree), so that an empty "devices" is not read as nothing plugged in; "access"
// is "ok", "denied" or "noFile" (no device file to check); names are the descriptors' own text
// (invalid UTF-8 replaced), or null when it gives none.
host::Json usb_access_report(const UsbAccessPlaces& places, const AccessCheck& access);

// The command `qvx_open_device_manager`: answers the report for the system's places.
void qvx_open_device_manager(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
