// The names the libgphoto2 backend gives things: device ids in the form the device layer
// parses, object ids that carry a camera path through JSON unchanged, and libgphoto2 result
// codes as the HRESULT-style failures of the seam.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/portable_devices/gphoto/camera_api.hpp"
#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd::gphoto {

// The id of a detected camera: "\\?\usb#vid_04e8&pid_6860#<serial>#{gphoto2}" from its USB
// descriptors (Apple devices carry "&mi_00", as their interface ids do). A serial that is
// missing or holds anything but letters, digits, '.', '_' and '-' is replaced by
// "gphoto&<where>", which the device layer reads as no serial; `<where>` is the device's place
// on the USB tree (its sysfs node, "1-1.2"), so two identical phones without a serial get two
// ids, each kept as long as the phone stays in its socket. `by_place` adds the place to a
// serial too ("<serial>&<where>"), for a phone whose serial another present phone also
// reports. A folder presented by the directory driver gets
// "\\?\gphoto2#disk#<hex of the folder>#{gphoto2}". No bus or device number is part of the id
// of a USB device whose descriptors could be read, so ids of phones with their own serial hold
// across re-plugs and ports.
std::string device_id_of(const DetectedCamera& camera, bool by_place = false);

// The ids of the cameras of one detection, in their order; an empty id for a camera on a port
// already listed (a device the library matched twice). Phones that share a serial are told
// apart by their place: the first one seen has the plain id, a twin beside it the id by place,
// and each keeps the id it had in its place for the life of the book, so a phone does not
// change id because its twin came or went. Safe from any thread (one lock).
class DeviceIds {
  public:
    std::vector<std::string> assign(const std::vector<DetectedCamera>& cameras);

  private:
    std::mutex m_;
    std::map<std::string, std::string> given_;  // place (USB path, else port) -> id given there
};

enum class ObjectType : char { Storage = 's', Folder = 'd', File = 'f' };

struct ObjectRef {
    ObjectType type;
    std::string path;  // absolute camera path ("/store_00010001/DCIM/IMG_1.JPG")

    bool operator==(const ObjectRef&) const = default;
};

// "<type>:<path>" with every byte of the path other than letters, digits and "/._-" written
// as %XX, so ids are ASCII whatever bytes the camera's names hold.
std::string object_id_of(const ObjectRef& ref);
// The reference an id names, or none for a malformed id, and for a path that is not absolute
// or has an empty, "." or ".." component.
std::optional<ObjectRef> parse_object_id(std::string_view id);

// "/a" + "b" -> "/a/b"; "/" + "b" -> "/b".
std::string join_camera_path(std::string_view folder, std::string_view name);
// "/a/b" -> {"/a", "b"}; "/b" -> {"/", "b"}.
std::pair<std::string, std::string> split_camera_path(std::string_view path);

// The HRESULT-style code for a libgphoto2 result.
HResult hresult_of(GpCode code);
// The failure for a libgphoto2 result, with the library's description of it.
Failure failure_of(GpCode code);

}  // namespace qvx::pd::gphoto
