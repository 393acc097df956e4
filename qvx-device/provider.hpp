// The two interfaces through which the application reaches phones. A `DeviceProvider` is the
// back end as a whole: it lists connected devices and charge-only phones and opens a device
// into a `DeviceSession`, one open device. The application holds one provider for its life (as
// a shared object) and owns each session it opens.
//
// Threads: both interfaces may be called from any thread, a session from several threads at
// once. Every operation blocks its caller until the device answers (or, for a provider that
// runs the device on worker threads, until its reply limit expires: `Timeout`). Releasing a
// session may block until its device work has ended; release it off the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "qvx-device/types.hpp"

namespace qvx::device {

// A cancel flag the caller may set from any thread at any time; the session keeps a share of
// it while an operation runs.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A new flag, not set.
inline CancelFlag make_cancel_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

// Receives each listing event on the caller's thread; returns true to ask the listing to stop.
using ListCallback = std::function<bool(ListEvent)>;

// How much a session may read ahead of the caller (see `DeviceSession::read_ahead`): the
// files' known sizes together, and their number.
inline constexpr std::uint64_t kReadAheadBytes = 4'194'304;
inline constexpr std::size_t kReadAheadFiles = 64;

// Receives the number of bytes of the current file delivered so far, on the caller's thread.
using ProgressCallback = std::function<void(std::uint64_t)>;

// Where `read_file` writes a file's bytes, owned by the caller. It is written only while
// `read_file` runs, one write at a time: on the caller's thread, or on the session's own thread
// while the caller waits (the bytes then go from the device's buffer straight into it), never
// after `read_file` has returned. `write_all` writes every byte (retrying partial writes) or
// fails with the I/O error.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual std::error_code write_all(std::span<const std::uint8_t> bytes) = 0;
};

// What a deletion the device confirmed leaves to be known of the file's folder.
struct Deletion {
    // Another file of the deleted one's name shows in its folder now (a listing may show one
    // file of a name per folder): only a new listing of that folder finds it.
    bool name_still_listed = false;
    bool operator==(const Deletion&) const = default;
};

// One open device. `device_info` and `capabilities` never touch the device.
class DeviceSession {
  public:
    virtual ~DeviceSession() = default;

    // The record the session was opened from.
    virtual const DeviceInfo& device_info() const = 0;

    // What the session allows, fixed at open.
    virtual Capabilities capabilities() const = 0;

    // Streams every file of the device (and a `FolderEvent` before each folder it enters) to
    // `callback`, on the calling thread, in the provider's fixed order. The callback returning
    // true stops the listing: the result is then a summary with `stopped` true. A set cancel
    // flag ends it with `Cancelled`.
    virtual DeviceResult<ListSummary> list_items(CancelFlag cancel, ListCallback callback) = 0;

    // Copies the file `object_id` into `sink` in chunks, calling `progress` after each chunk
    // with this file's bytes delivered so far. Returns the bytes delivered to the sink.
    // `Cancelled` when the flag is seen, `Io` when the sink fails; after an error the sink may
    // hold part of the file.
    virtual DeviceResult<std::uint64_t> read_file(const std::string& object_id, ByteSink& sink,
                                                  CancelFlag cancel, ProgressCallback progress) = 0;

    // A hint that the caller's next `read_file` calls will be of `object_ids`, in this order:
    // at most `kReadAheadFiles` files whose sizes are known and add up to at most
    // `kReadAheadBytes`. The session may read them now, so that the device's work overlaps the
    // caller's own between files. It binds nothing: a `read_file` of a file out of that order
    // drops what was read ahead, and so does an empty list. A caller whose next device call
    // must come before these reads gives no hint.
    virtual void read_ahead(std::span<const std::string> object_ids, CancelFlag cancel) {
        (void)object_ids;
        (void)cancel;
    }

    // Deletes one file. A session without write access answers `Unsupported`. A set cancel
    // flag ends it with `Cancelled` (the file may then be gone or not).
    virtual DeviceResult<Deletion> delete_item(const std::string& object_id,
                                               CancelFlag cancel = nullptr) = 0;

    // The device's thumbnail image of a file, or no buffer when there is none or it cannot be
    // read for a reason other than a disconnection or a set cancel flag (`Cancelled`).
    virtual DeviceResult<std::optional<std::vector<std::uint8_t>>> thumbnail(
        const std::string& object_id, CancelFlag cancel = nullptr) = 0;

    // The storages of the device.
    virtual DeviceResult<std::vector<StorageInfo>> storages() = 0;

    // True once the device stopped answering for good: every later operation fails at once
    // with `Timeout`, and only a new session can reach the device again.
    virtual bool stuck() const { return false; }
};

// What is connected now: the two lists of one look at the devices.
struct ConnectedDevices {
    DeviceResult<std::vector<DeviceInfo>> devices;
    DeviceResult<std::vector<ChargeOnlyEntry>> charge_only;
};

// The device back end.
class DeviceProvider {
  public:
    virtual ~DeviceProvider() = default;

    // The devices that can be opened now, in the provider's order.
    virtual DeviceResult<std::vector<DeviceInfo>> list_devices() = 0;

    // Phones on the USB bus that are not usable as portable devices.
    virtual DeviceResult<std::vector<ChargeOnlyEntry>> list_charge_only() = 0;

    // Both lists. A provider whose charge-only list is worked out from its device list
    // answers both from one detection.
    virtual ConnectedDevices list_connected() { return {list_devices(), list_charge_only()}; }

    // A cheap text that changes whenever the answer of `list_connected` may change, so that a
    // caller who polls asks again only then; none when the provider cannot tell (ask every
    // time). Never touches a device.
    virtual std::optional<std::string> change_signature() { return std::nullopt; }

    // Opens the listed device whose `id` equals `id` byte for byte (`NotFound` otherwise).
    virtual DeviceResult<std::unique_ptr<DeviceSession>> open_device(const std::string& id) = 0;
};

}  // namespace qvx::device
