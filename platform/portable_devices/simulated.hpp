// The simulated portable-devices backend: devices described by fixtures (their objects,
// properties and data) behind the real interface, with every failure the device layer handles
// injectable: any call can fail with a chosen code and error information, hand back no object,
// throw, or hang until the test releases it; a device can be unplugged, or drop after a number
// of data bytes. Tests and benchmarks run the provider over it.
//
// Threads: the backend and every object it creates may be used from any thread; one lock
// guards the shared state and is never held while a call hangs. Objects created from it keep
// that state alive, so a worker left hanging can outlive the backend's owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd::sim {

// The calls a fault can hit.
enum class Call : std::uint8_t {
    InitThread,
    CreateManager,
    RefreshDeviceList,
    GetDevices,
    FriendlyName,
    Manufacturer,
    CreateDevice,
    Open,
    Content,
    Properties,
    Transfer,
    EnumObjects,
    EnumNext,
    GetValues,
    GetStream,
    StreamRead,
    Delete,
    Close,
};

std::string_view call_name(Call call);

// What one call does instead of its normal work. A call is hit by the first fault whose call,
// target and access match and which has hits left.
struct Fault {
    Call call = Call::Open;
    // The device id (manager strings, Open) or object id (enumeration, values, streams, the
    // first id of a deletion) the fault applies to; empty: any.
    std::string target;
    // The failure code; `hr::ok` means the call does its normal work after any hang.
    HResult code = hr::fail;
    std::optional<ErrorInfo> info;
    bool hang = false;         // block until `release_hangs`, then act as above
    bool null_result = false;  // succeed without handing back an object
    bool throws = false;       // throw an exception out of the call
    bool per_object = false;   // Delete: the call succeeds, the per-object result carries `code`
    std::optional<std::uint32_t> access;  // Open: only for this desired access
    int times = -1;                       // hits left; -1: every matching call
    int after = 0;                        // matching calls let through before the first hit
};

// One object of a device. Storages have the device object as parent.
struct Object {
    std::string id;
    std::string parent;
    PropertyValues values;
    std::shared_ptr<const std::string> data;       // the default resource
    std::shared_ptr<const std::string> thumbnail;  // absent: no thumbnail resource
};

// A device as the test describes it.
struct DeviceFixture {
    std::string id;
    std::optional<std::string> friendly_name;
    std::optional<std::string> manufacturer;
    std::vector<Object> objects;
    // Data bytes the device serves (over all its streams) before it drops off the bus.
    std::optional<std::uint64_t> disconnect_after;
    // The most bytes one read hands back; 0: as many as asked.
    std::size_t max_read = 0;
    // Like a USB device, it takes one claim at a time: an open while another open of it has
    // not been closed fails with `hr::busy`.
    bool single_claim = false;

    // A storage; description and name are set only when given.
    Object& storage(std::string id, std::optional<std::string> description,
                    std::optional<std::string> name = {},
                    std::optional<std::uint64_t> capacity = {},
                    std::optional<std::uint64_t> free = {});
    // A folder object.
    Object& folder(std::string parent, std::string id, std::string name);
    // A file object with original name, object name, size and content type set.
    Object& file(std::string parent, std::string id, std::string name, std::string data);
};

struct CallRecord {
    Call call;
    std::string target;
    std::uint32_t access = 0;  // Open only
};

class SimulatedBackend final : public Backend {
  public:
    SimulatedBackend();
    ~SimulatedBackend() override;

    // Appends a device to the manager's list (and makes it openable).
    void add_device(DeviceFixture fixture);
    // Takes the device off the list; every later call on an open device of that id fails
    // with `hr::device_not_connected`.
    void unplug(const std::string& device_id);
    void add_fault(Fault fault);
    void clear_faults();

    // Blocks until at least `count` calls have entered a hang (event based, no polling).
    void wait_hanging(std::size_t count) const;
    // Lets every hanging call, and every later one, go on.
    void release_hangs();
    // Lets the calls hanging now go on; a later call that meets a hang fault hangs again.
    void release_current_hangs();

    // Whether calls are recorded for `calls` (on by default; benchmarks turn it off).
    void set_recording(bool on);
    std::vector<CallRecord> calls() const;
    std::size_t count_calls(Call call, std::string_view target = {}) const;
    bool has_object(const std::string& device_id, const std::string& object_id) const;

    Result<void> init_thread() override;
    void uninit_thread() override;
    Result<std::unique_ptr<DeviceManager>> create_manager() override;
    Result<std::unique_ptr<Device>> create_device() override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace qvx::pd::sim
