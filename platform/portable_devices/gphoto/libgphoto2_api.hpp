// The camera wrapper over libgphoto2 itself. The abilities list (every driver's model table,
// some 6.5 MB) is loaded when the wrapper is made, let go once a camera is open and read again
// by the next detection or open that needs it; the port list is read afresh on every detection so
// that a newly plugged phone shows. Only USB cameras are detected: a drive with a DCIM folder
// belongs to the drive side of the application. Folders named in `directory_devices` are added
// as cameras of libgphoto2's directory driver ("Directory Browse" on a `disk:` port), which
// presents a local folder as a camera; tests and benchmarks run the real library that way.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable_devices/gphoto/camera_api.hpp"
#include "platform/usb_list.hpp"

namespace qvx::pd::gphoto {

struct Libgphoto2Options {
    std::vector<std::string> directory_devices;
    bool usb = true;  // false: the directory devices only (tests on a machine with a phone)
    // Where the USB devices' descriptors are read (shaped like /sys/bus/usb/devices).
    std::filesystem::path usb_root = usb::kSysUsbDevices;
};

inline constexpr const char* kDirectoryModel = "Directory Browse";

// The wrapper, or `gp::library` when libgphoto2 has no driver it can load.
GpResult<std::shared_ptr<CameraApi>> make_libgphoto2_api(Libgphoto2Options options = {});

// The one lock around every libgphoto2 call that can load or unload its modules (abilities
// and port list loads, detection, setting a camera's port, `gp_camera_init`, `gp_camera_exit`
// and the camera's release): the library loads them through libltdl, which is not safe from
// two threads at once. Process-wide, like the loader it guards. Opening a camera holds it for
// as long as the camera takes to answer its first requests.
class ModuleLock {
  public:
    void lock();
    void unlock();
    // True when the calling thread holds the lock (for checks and tests).
    bool held_by_this_thread() const;

  private:
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
};
ModuleLock& libgphoto2_module_lock();

}  // namespace qvx::pd::gphoto
