// The portable-devices seam: the operations the device layer needs from a phone stack (the
// device manager's list and per-device strings, opening a device with an access mode, content
// enumeration, property reads, data and thumbnail streams, deletion), with failures reported as
// 32-bit HRESULT-style codes plus optional error information, as the Windows facility does.
// The provider code of qvx-device is written against this interface only. Backends: the
// simulated one (simulated.hpp, for tests and benchmarks) and the real one over libgphoto2
// (gphoto/gphoto_backend.hpp, Android phones over MTP and iPhones over PTP).
//
// Threads: a `Backend` may be shared by every thread. Each worker thread calls `init_thread`
// first and `uninit_thread` last, and every object it creates (manager, device and the objects
// obtained from them) is used only on that thread. A call may block for as long as the device
// takes, forever included; callers put their own time limits around it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/portable_devices/byte_buffer.hpp"

namespace qvx::pd {

// A status code: negative values are failures; 0 (S_OK) and 1 (S_FALSE) are successes.
using HResult = std::int32_t;

constexpr HResult hr_code(std::uint32_t value) {
    return static_cast<HResult>(value);
}
constexpr bool failed(HResult hr) {
    return hr < 0;
}
constexpr std::uint32_t as_unsigned(HResult hr) {
    return static_cast<std::uint32_t>(hr);
}

// The codes the device layer tells apart (the Windows values, so that a code read from a log
// means the same everywhere).
namespace hr {
inline constexpr HResult ok = 0;
inline constexpr HResult s_false = 1;
inline constexpr HResult access_denied = hr_code(0x80070005);
inline constexpr HResult class_not_registered = hr_code(0x80040154);
inline constexpr HResult dll_not_found = hr_code(0x800401F8);
inline constexpr HResult not_ready = hr_code(0x80070015);
inline constexpr HResult gen_failure = hr_code(0x8007001F);
inline constexpr HResult dev_not_exist = hr_code(0x80070037);
inline constexpr HResult no_such_device = hr_code(0x800701B1);
inline constexpr HResult device_not_connected = hr_code(0x8007048F);
inline constexpr HResult device_removed = hr_code(0x80070651);
inline constexpr HResult device_not_open = hr_code(0x802A0002);
inline constexpr HResult file_not_found = hr_code(0x80070002);
inline constexpr HResult path_not_found = hr_code(0x80070003);
inline constexpr HResult not_found = hr_code(0x80070490);
inline constexpr HResult not_implemented = hr_code(0x80004001);
inline constexpr HResult invalid_function = hr_code(0x80070001);
inline constexpr HResult not_supported = hr_code(0x80070032);
// A read that ended where the file's length cannot be trusted (the device never said it).
inline constexpr HResult handle_eof = hr_code(0x80070026);
inline constexpr HResult sharing_violation = hr_code(0x80070020);
inline constexpr HResult busy = hr_code(0x800700AA);
inline constexpr HResult sem_timeout = hr_code(0x80070079);
inline constexpr HResult timeout = hr_code(0x800705B4);
inline constexpr HResult device_hung = hr_code(0x802A0006);
inline constexpr HResult operation_aborted = hr_code(0x800703E3);
inline constexpr HResult cancelled = hr_code(0x800704C7);
inline constexpr HResult invalid_arg = hr_code(0x80070057);
inline constexpr HResult fail = hr_code(0x80004005);
inline constexpr HResult out_of_memory = hr_code(0x8007000E);
inline constexpr HResult type_mismatch = hr_code(0x80020005);
}  // namespace hr

// The platform's own description of a code (English, may end with white space), for codes
// that carry no error information.
std::string hresult_message(HResult code);

// Error information a failing call may leave: its description, and a restricted description
// that is preferred when not empty.
struct ErrorInfo {
    std::string description;
    std::string restricted_description;

    bool operator==(const ErrorInfo&) const = default;
};

// A failed call.
struct Failure {
    HResult code = hr::fail;
    std::optional<ErrorInfo> info;

    bool operator==(const Failure&) const = default;
};

template <typename T>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> failure(HResult code, std::optional<ErrorInfo> info = {}) {
    return std::unexpected(Failure{code, std::move(info)});
}

// A 128-bit identifier in its usual four groups.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    auto operator<=>(const Guid&) const = default;
};

// Object content types and functional categories the device layer tests for.
namespace content_type {
inline constexpr Guid folder{
    0x6d1a2b40, 0x5c3e, 0x4f21, {0x9a, 0x1e, 0x30, 0x41, 0x7b, 0x2c, 0x11, 0x01}};
inline constexpr Guid functional_object{
    0x6d1a2b40, 0x5c3e, 0x4f21, {0x9a, 0x1e, 0x30, 0x41, 0x7b, 0x2c, 0x11, 0x02}};
inline constexpr Guid image{
    0x6d1a2b40, 0x5c3e, 0x4f21, {0x9a, 0x1e, 0x30, 0x41, 0x7b, 0x2c, 0x11, 0x03}};
inline constexpr Guid video{
    0x6d1a2b40, 0x5c3e, 0x4f21, {0x9a, 0x1e, 0x30, 0x41, 0x7b, 0x2c, 0x11, 0x04}};
inline constexpr Guid generic_file{
    0x6d1a2b40, 0x5c3e, 0x4f21, {0x9a, 0x1e, 0x30, 0x41, 0x7b, 0x2c, 0x11, 0x05}};
}  // namespace content_type
namespace functional_category {
inline constexpr Guid storage{
    0x6d1a2b40, 0x5c3e, 0x4f21, {0x9a, 0x1e, 0x30, 0x41, 0x7b, 0x2c, 0x12, 0x01}};
inline constexpr Guid other{
    0x6d1a2b40, 0x5c3e, 0x4f21, {0x9a, 0x1e, 0x30, 0x41, 0x7b, 0x2c, 0x12, 0x02}};
}  // namespace functional_category

// The identifier of a picture-transfer object format: the format code in the upper 16 bits of
// the first group, then the fixed tail shared by all of them.
constexpr Guid format_guid(std::uint16_t code) {
    return Guid{static_cast<std::uint32_t>(code) << 16,
                0xAE6C,
                0x4804,
                {0x98, 0xBA, 0xC5, 0x7B, 0x46, 0x96, 0x5F, 0xE7}};
}

// The object properties the device layer reads.
enum class PropertyKey : std::uint8_t {
    ContentType,              // Guid
    OriginalFileName,         // text
    ObjectName,               // text
    Size,                     // unsigned 64-bit
    DateCreated,              // OleDate or FileTime
    DateModified,             // OleDate or FileTime
    Format,                   // Guid
    FunctionalCategory,       // Guid
    StorageDescription,       // text
    StorageCapacity,          // unsigned 64-bit
    StorageFreeSpace,         // unsigned 64-bit
    StorageAccessCapability,  // unsigned: 0 read-write, 1 read-only, 2 read-only with deletion
    // Not a WPD property: unsigned 1 when the device would not list its storages one by one and
    // this storage stands for all of them, so that listing it may miss another storage's files.
    StorageStandsForAll,
};

// An automation date: days since 1899-12-30 00:00 as a floating-point number, wall-clock time
// of the computer's time zone.
struct OleDate {
    double days = 0;
    bool operator==(const OleDate&) const = default;
};
// 100-nanosecond ticks since 1601-01-01 00:00 UTC.
struct FileTime {
    std::uint64_t ticks = 0;
    bool operator==(const FileTime&) const = default;
};
// A value that is itself an error code.
struct ErrorValue {
    HResult code = hr::fail;
    bool operator==(const ErrorValue&) const = default;
};

// One property value. Text is UTF-8 as the device gave it (not necessarily valid).
using PropertyValue =
    std::variant<std::string, std::uint64_t, std::int64_t, Guid, OleDate, FileTime, ErrorValue>;

// The values read for one object: a small map from key to value. The typed getters fail with
// `hr::not_found` for a key without a value, `hr::type_mismatch` for a value of another type,
// and with the carried code for an `ErrorValue`.
class PropertyValues {
  public:
    void set(PropertyKey key, PropertyValue value);
    void erase(PropertyKey key);
    bool has(PropertyKey key) const;

    Result<PropertyValue> get_value(PropertyKey key) const;
    Result<std::string> get_string(PropertyKey key) const;
    Result<std::uint64_t> get_unsigned(PropertyKey key) const;
    Result<Guid> get_guid(PropertyKey key) const;

  private:
    std::vector<std::pair<PropertyKey, PropertyValue>> values_;
};

// The resource (data stream) of an object.
enum class ResourceKey : std::uint8_t { Default, Thumbnail };

// A byte stream opened for reading.
class Stream {
  public:
    virtual ~Stream() = default;
    // Reads up to `buffer.size()` bytes; 0 at the end of the data.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
    // The next bytes, at most `max` of them, in a buffer handed over to the caller; empty at
    // the end of the data. A stream that already holds them in memory hands over its own
    // buffer rather than copying it; this one reads into a new buffer.
    virtual Result<ByteBuffer> take(std::size_t max) {
        ByteBuffer bytes(max);
        auto n = read(bytes);
        if (!n)
            return std::unexpected(n.error());
        bytes.resize(std::min(*n, max));
        return bytes;
    }

    // Receives the data of `pour` piece by piece, on the thread that pours. The bytes lie in
    // the stream's (or the device library's) own buffer and are valid only during the call.
    // False stops the stream.
    using PieceWriter = std::function<bool(std::span<const std::uint8_t>)>;

    // Hands every remaining byte to `write` as it arrives, without a copy of its own: a stream
    // that reads into a buffer reads at most `chunk` bytes at a time into one buffer, reused
    // for every piece. The number of bytes handed over, or the failure; `hr::cancelled` when
    // `write` stopped it.
    virtual Result<std::uint64_t> pour(std::size_t chunk, const PieceWriter& write) {
        ByteBuffer buffer(std::max<std::size_t>(chunk, 1));
        std::uint64_t total = 0;
        while (true) {
            auto n = read(buffer);
            if (!n)
                return std::unexpected(n.error());
            const std::size_t got = std::min(*n, buffer.size());
            if (got == 0)
                return total;
            if (!write(std::span<const std::uint8_t>(buffer.data(), got)))
                return std::unexpected(Failure{hr::cancelled, {}});
            total += got;
        }
    }
};

// One batch of child ids; `more` false when the enumeration has ended (S_FALSE).
struct EnumBatch {
    std::vector<std::string> ids;
    bool more = true;
};

// The next batch of an enumeration over a known list: at most `max` ids of `ids` from `pos`,
// which moves past them; `more` is false once a batch comes back short.
inline EnumBatch take_batch(const std::vector<std::string>& ids, std::size_t& pos,
                            std::size_t max) {
    EnumBatch batch;
    const std::size_t n = std::min(max, ids.size() - pos);
    batch.ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(pos),
                     ids.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    batch.more = n == max;
    return batch;
}

class ObjectEnumerator {
  public:
    virtual ~ObjectEnumerator() = default;
    // Up to `max` further child ids (an id may come back empty and is then meaningless).
    virtual Result<EnumBatch> next(std::size_t max) = 0;
};

class Properties {
  public:
    virtual ~Properties() = default;
    // The values of `keys` for one object; keys the object has no value for are left out.
    virtual Result<PropertyValues> get_values(const std::string& object_id,
                                              std::span<const PropertyKey> keys) = 0;
};

class Resources {
  public:
    virtual ~Resources() = default;
    // Opens one resource of an object for reading. Success with a null stream is possible.
    virtual Result<std::unique_ptr<Stream>> get_stream(const std::string& object_id,
                                                       ResourceKey key) = 0;
};

// The id of the device object, the parent of the storages.
inline constexpr std::string_view kDeviceObjectId = "DEVICE";

// The content of an open device. Interfaces handed back may be null on success; callers treat
// that as a failure with code 0.
class Content {
  public:
    virtual ~Content() = default;
    virtual Result<std::unique_ptr<ObjectEnumerator>> enum_objects(
        const std::string& parent_id) = 0;
    virtual Result<std::unique_ptr<Properties>> properties() = 0;
    virtual Result<std::unique_ptr<Resources>> transfer() = 0;
    // Deletes objects without recursion. On success, one result per object when the device
    // reports them (an `ErrorValue` with a negative code is a failed object; `s_false`, an object
    // deleted after which another object of its name shows in its folder), or none.
    virtual Result<std::vector<PropertyValue>> delete_objects(std::span<const std::string> ids) = 0;
    // `hook` (none: no hook) is called, on the calling thread, while a long enumeration is
    // still hearing from the device (`device` true) or from the device's library working on what
    // the device sent (false); backends that cannot tell never call it.
    virtual void set_activity_hook(std::function<void(bool device)> hook) { (void)hook; }
};

// Access rights a client asks for when it opens a device.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericReadWrite = 0xC0000000u;

// Who opens a device and with which access.
struct ClientInfo {
    std::string name;
    std::uint32_t major_version = 0;
    std::uint32_t minor_version = 0;
    std::uint32_t revision = 0;
    std::uint32_t security_quality_of_service = 0;
    std::uint32_t desired_access = kGenericRead;

    bool operator==(const ClientInfo&) const = default;
};

// What may end a device call before it is done, set from any thread: the session closing (for
// good), the cancel flag of the operation that is running, or that operation having made no
// progress for too long (both for that operation only).
struct AbortSignal {
    std::atomic<bool> closing{false};
    std::atomic<std::shared_ptr<std::atomic<bool>>> operation;
    std::atomic<bool> stalled{false};

    bool raised() const {
        if (closing.load() || stalled.load())
            return true;
        const auto flag = operation.load();
        return flag && flag->load();
    }
};

class Device {
  public:
    virtual ~Device() = default;
    virtual Result<void> open(const std::string& device_id, const ClientInfo& client) = 0;
    virtual Result<std::unique_ptr<Content>> content() = 0;
    virtual Result<void> close() = 0;
    // The signal with which other threads end a call in progress early: it then ends (with
    // `hr::cancelled`) as soon as the driver looks, rather than running to its end. Given
    // before `open`, on the device's own thread.
    virtual void watch_abort(std::shared_ptr<const AbortSignal>) {}
};

class DeviceManager {
  public:
    virtual ~DeviceManager() = default;
    virtual Result<void> refresh_device_list() = 0;
    // The ids of the devices present, in the manager's order.
    virtual Result<std::vector<std::string>> get_devices() = 0;
    // Per-device strings; the text may hold a NUL, after which nothing counts.
    virtual Result<std::string> device_friendly_name(const std::string& device_id) = 0;
    virtual Result<std::string> device_manufacturer(const std::string& device_id) = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Prepares the calling thread for device work; `uninit_thread` undoes it.
    virtual Result<void> init_thread() = 0;
    virtual void uninit_thread() = 0;
    // New objects for the calling thread. Success with a null object is possible.
    virtual Result<std::unique_ptr<DeviceManager>> create_manager() = 0;
    virtual Result<std::unique_ptr<Device>> create_device() = 0;
};

// The backend over this computer's own phone stack, or null when there is none (then the
// application runs without a portable-device provider). Defined by platform-gphoto.
std::shared_ptr<Backend> system_backend();

}  // namespace qvx::pd
