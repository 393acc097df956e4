// The thin wrapper over the camera library: the few libgphoto2 calls the backend makes, with
// plain values in and out and the library's own result codes (negative `GP_ERROR_*` numbers) as
// failures. The backend's rules (ids, caching, error mapping, the desktop mount retry) sit
// above this interface, so they are tested against a fake of it; `libgphoto2_api.hpp` is the
// real one.
//
// Threads: a `CameraApi` may be used from any thread. A `CameraHandle` belongs to one open
// device; its calls are serialised by the handle itself, so a stream's helper thread and the
// thread that owns the handle may both call it. Any call may block for as long as the device
// takes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd::gphoto {

// A libgphoto2 result code (GP_OK is 0, failures are negative).
using GpCode = int;

template <typename T>
using GpResult = std::expected<T, GpCode>;

// The codes the backend tells apart (libgphoto2's values).
namespace gp {
inline constexpr GpCode ok = 0;
inline constexpr GpCode error = -1;
inline constexpr GpCode bad_parameters = -2;
inline constexpr GpCode no_memory = -3;
inline constexpr GpCode library = -4;
inline constexpr GpCode unknown_port = -5;
inline constexpr GpCode not_supported = -6;
inline constexpr GpCode io = -7;
inline constexpr GpCode fixed_limit_exceeded = -8;
inline constexpr GpCode timeout = -10;
inline constexpr GpCode io_init = -31;
inline constexpr GpCode io_read = -34;
inline constexpr GpCode io_write = -35;
inline constexpr GpCode io_usb_clear_halt = -51;
inline constexpr GpCode io_usb_find = -52;
inline constexpr GpCode io_usb_claim = -53;
inline constexpr GpCode io_lock = -60;
inline constexpr GpCode model_not_found = -105;
inline constexpr GpCode directory_not_found = -107;
inline constexpr GpCode file_not_found = -108;
inline constexpr GpCode camera_busy = -110;
inline constexpr GpCode cancel = -112;
inline constexpr GpCode camera_error = -113;
// Not one of libgphoto2's codes: a failure the library reports only as `error` while it tells
// its context, in words, that the device denied access (PTP's AccessDenied answer). The wrapper
// gives this code instead, since the device's refusal is what the failure was.
inline constexpr GpCode access_denied = -10005;
}  // namespace gp

// One camera the library sees, from its port and abilities lists only (nothing is opened).
struct DetectedCamera {
    std::string model;  // the abilities list's model name
    std::string port;   // "usb:001,005", "disk:/some/folder"
    // From the USB descriptors, when the port is a USB one and they could be read.
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::string> serial;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    // Where the device sits on the USB tree ("1-1.2": bus, then the hub ports), which stays
    // the same when the device is plugged again into the same socket.
    std::optional<std::string> usb_path;

    bool operator==(const DetectedCamera&) const = default;
};

// One storage of an open camera; sizes in bytes.
struct StorageEntry {
    std::string base;  // the folder the storage's content sits under ("/store_00010001", "/")
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::uint64_t> capacity;
    std::optional<std::uint64_t> free;
    std::optional<bool> deletable;  // files may be deleted (from its access capability)
    // The device would not list its storages: this entry is its whole content as the library
    // shows it, which may leave out every storage but one.
    bool stands_for_all = false;

    bool operator==(const StorageEntry&) const = default;
};

// What the library knows about one file.
// What a folder of the camera holds.
struct FolderNames {
    std::vector<std::string> folders;
    std::vector<std::string> files;
};

struct FileEntry {
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime;  // seconds since 1970 UTC
    std::string mime;                   // empty when unknown

    bool operator==(const FileEntry&) const = default;
};

enum class FileKind : std::uint8_t { Normal, Preview };

// Receives the bytes of a file as the driver hands them over; a failure code stops the
// transfer and becomes its result.
using ByteReceiver = std::function<GpCode(std::span<const std::uint8_t>)>;

// Work with a device that the camera library does in one call (a folder of thousands of files
// is listed by one call, an exchange per file) is reported as it goes: while an
// `ActivityScope` lives on a thread, each `note_camera_activity()` on that thread calls its
// hook. The wrapper calls `note_camera_activity()` whenever the library logs: `device` true for
// an exchange with the device on its port, false for the library's own work on what it got.
class ActivityScope {
  public:
    explicit ActivityScope(std::function<void(bool device)> hook);
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;

  private:
    std::function<void(bool device)> hook_;
    ActivityScope* outer_;
};

void note_camera_activity(bool device);
// Whether an `ActivityScope` with a hook lives on this thread.
bool camera_activity_wanted();

class CameraHandle {
  public:
    virtual ~CameraHandle() = default;
    // The storages (an empty list for a locked phone or an untrusted iPhone).
    virtual GpResult<std::vector<StorageEntry>> storages() = 0;
    // The names of the sub-folders and of the files of a folder (absolute camera path).
    virtual GpResult<FolderNames> list(const std::string& folder) = 0;
    virtual GpResult<FileEntry> file_info(const std::string& folder, const std::string& name) = 0;
    // Up to `buffer.size()` bytes from `offset` (partial read); `not_supported` where the
    // driver cannot.
    virtual GpResult<std::size_t> read_part(const std::string& folder, const std::string& name,
                                            std::uint64_t offset,
                                            std::span<std::uint8_t> buffer) = 0;
    // The whole file (or its preview), handed to `receive` piece by piece as it arrives.
    virtual GpResult<void> read_all(const std::string& folder, const std::string& name,
                                    FileKind kind, const ByteReceiver& receive) = 0;
    virtual GpResult<void> delete_file(const std::string& folder, const std::string& name) = 0;
    // Whether the driver itself still holds a file of that name in the folder, asked about that
    // file alone, without the folder being listed again (the library's listing drops a deleted
    // file whatever the phone answered; the driver keeps an object the phone refused to delete).
    virtual GpResult<bool> driver_holds(const std::string& folder, const std::string& name) = 0;
    virtual GpResult<void> remove_folder(const std::string& parent, const std::string& name) = 0;
    // Drops what the library remembers of folder listings, so the next listing asks the
    // driver again (libgphoto2 drops a file from its listing when the phone refused to delete
    // it), and the library's memory of every file listed so far is given back.
    virtual void forget_listings() {}
    // The signal other threads raise to end a call early: while it is raised, the call in
    // progress ends with `cancel` as soon as the driver looks (between a file's pieces; the
    // PTP driver does not look while it lists a folder), and a listing, read or deletion
    // begun while it is raised ends with `cancel` before it reaches the device. Set before any
    // other call, on the thread that opened the camera.
    virtual void watch_abort(std::shared_ptr<const AbortSignal>) {}
};

class CameraApi {
  public:
    virtual ~CameraApi() = default;
    // The cameras present; never claims a device. `library` when no driver could be loaded.
    virtual GpResult<std::vector<DetectedCamera>> detect() = 0;
    // Opens a session with a camera; `io_usb_claim` / `camera_busy` when another program
    // holds it.
    virtual GpResult<std::unique_ptr<CameraHandle>> open(const DetectedCamera& camera) = 0;
};

}  // namespace qvx::pd::gphoto
