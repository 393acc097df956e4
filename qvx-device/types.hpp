// The plain records the device layer hands to the application (devices, capabilities,
// storages, listed files and listing events, charge-only phones) and `DeviceError`, the one
// error every device operation returns. Plain values: copy them freely between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "qvx-core/date_time.hpp"

namespace qvx::device {

// The device family, in this order.
enum class DeviceKind : std::uint8_t { iphone = 0, android = 1, unknown = 2 };

// "iphone", "android" or "unknown".
std::string_view device_kind_text(DeviceKind kind);

// One connected device as a provider lists it. `id` is what `open_device` takes, unchanged.
struct DeviceInfo {
    std::string id;
    std::string name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> serial;
    std::optional<std::uint16_t> usbVendorId;
    std::optional<std::uint16_t> usbProductId;
    DeviceKind kind = DeviceKind::unknown;

    bool operator==(const DeviceInfo&) const = default;
};

// What an open session allows; fixed when the session is opened.
struct Capabilities {
    bool canDelete = false;
    bool exposesOnlyCameraRoll = false;

    bool operator==(const Capabilities&) const = default;
};

// One storage (memory area) of an open device.
struct StorageInfo {
    std::string description;
    std::optional<std::uint64_t> capacityBytes;
    std::optional<std::uint64_t> freeBytes;

    bool operator==(const StorageInfo&) const = default;
};

// One phone seen on USB but not usable as a portable device (charging only, or no driver).
struct ChargeOnlyEntry {
    std::string_view vendorName;  // always a static literal ("Apple", "Samsung", ...)
    std::uint16_t vendorId = 0;
    std::optional<std::uint16_t> productId;
    DeviceKind kind = DeviceKind::unknown;  // iphone or android

    bool operator==(const ChargeOnlyEntry&) const = default;
};

// One file of a device as a listing delivers it. `id` addresses the file in later session
// calls; `name` is already a safe file name; `folder` is a '/'-separated display path (empty
// for the root of a device with one storage) and is never a host path. Dates are UTC and
// strictly after 1970-01-01T00:00:00Z.
struct DeviceItem {
    std::string id;
    std::string name;
    std::string folder;
    std::optional<std::uint64_t> size;
    std::optional<DateTime> created;
    std::optional<DateTime> modified;
    std::optional<std::uint16_t> format;  // object-format code, when the device gives one

    bool operator==(const DeviceItem&) const = default;
};

// The listing is about to list the folder with this display path (storage roots get none).
struct FolderEvent {
    std::string path;

    bool operator==(const FolderEvent&) const = default;
};

// What the callback of `list_items` receives, by value: a file or a folder entered.
// The device is still answering a long question (a folder of thousands of files is read in
// one go): nothing new to show, but the listing is alive.
struct ListActivity {
    // Who was heard: the device answering a question, or the device's library on this
    // computer working through what the device sent (minutes for a folder of tens of thousands
    // of files, in silence on the wire).
    enum class Source { device, library };
    Source source = Source::device;

    bool operator==(const ListActivity&) const = default;
};

using ListEvent = std::variant<DeviceItem, FolderEvent, ListActivity>;

// The successful result of `list_items`.
struct ListSummary {
    std::uint64_t items = 0;         // files delivered
    std::uint64_t folders = 0;       // folders met, entered or not
    std::uint64_t skipped = 0;       // objects or folders the device failed on, or nameless
    std::uint64_t invalidNames = 0;  // files whose name could not be made safe
    bool stopped = false;            // the callback asked to stop
    // The device would not list its storages one by one: what it showed may leave out files of
    // a storage it did not name.
    bool incomplete = false;

    bool operator==(const ListSummary&) const = default;
};

// The eleven error kinds, in this order.
enum class DeviceErrorKind : std::uint8_t {
    Locked = 0,
    AccessDenied = 1,
    DriverMissing = 2,
    Disconnected = 3,
    NotFound = 4,
    Unsupported = 5,
    Busy = 6,
    Timeout = 7,
    Cancelled = 8,
    Io = 9,
    Other = 10,
};

// The kind's name as written above ("Locked", "AccessDenied", ...), for logs and tests.
std::string_view device_error_kind_name(DeviceErrorKind kind);

// The error of every device operation. `Io` carries the I/O error's kind and text; `Other`
// carries a 32-bit code (normally an HRESULT) and a text; `Busy` may carry the name of the
// program that holds the device. The other kinds carry nothing.
struct DeviceError {
    DeviceErrorKind kind = DeviceErrorKind::Other;
    std::error_code io_kind;  // Io only
    std::uint32_t code = 0;   // Other only
    std::string message;      // Io, Other and (optionally) Busy

    static DeviceError of(DeviceErrorKind kind) { return DeviceError{kind, {}, 0, {}}; }
    static DeviceError io(std::error_code io_kind, std::string message) {
        return DeviceError{DeviceErrorKind::Io, io_kind, 0, std::move(message)};
    }
    // `Io` from an error code, with the code's display text ("<text> (os error N)" for
    // system errors) as its message.
    static DeviceError io(std::error_code io_kind);
    static DeviceError other(std::uint32_t code, std::string message) {
        return DeviceError{DeviceErrorKind::Other, {}, code, std::move(message)};
    }

    // The fixed Portuguese display text: "aparelho desconectado", "erro de disco: <message>",
    // "erro 0x<code>: <message>", ...
    std::string text() const;

    bool operator==(const DeviceError&) const = default;
};

template <typename T>
using DeviceResult = std::expected<T, DeviceError>;

// Shorthand for the unexpected side of a `DeviceResult`.
inline std::unexpected<DeviceError> device_error(DeviceErrorKind kind) {
    return std::unexpected(DeviceError::of(kind));
}
inline std::unexpected<DeviceError> device_error(DeviceError error) {
    return std::unexpected(std::move(error));
}

}  // namespace qvx::device
