/*
 * Simulates a phone stack in memory, with scripted faults, hangs and disconnections. Fixtures
 * become device records in one shared `State`, and the manager, device, content and stream objects
 * hold shared pointers to it, so they stay usable after the backend is gone. Apart from
 * `uninit_thread`, each interface call takes the single mutex, passes through `State::check`,
 * which records it and applies a fault, and only then looks at the device. Tests steer this from
 * other threads by adding faults, waiting for calls to hang, releasing them and reading the
 * record.
 */
#include "platform/portable_devices/simulated.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace qvx::pd::sim {

// The enumerator's value is the index, so this list must keep the order and length of `Call`.
std::string_view call_name(Call call) {
    static constexpr std::string_view names[] = {
        "InitThread",   "CreateManager", "RefreshDeviceList", "GetDevices",
        "FriendlyName", "Manufacturer",  "CreateDevice",      "Open",
        "Content",      "Properties",    "Transfer",          "EnumObjects",
        "EnumNext",     "GetValues",     "GetStream",         "StreamRead",
        "Delete",       "Close"};
    return names[static_cast<std::size_t>(call)];
}

// An optional argument that is absent leaves its property unset, so a reader sees a missing value
// rather than an empty text or a zero.
Object& DeviceFixture::storage(std::string id_, std::optional<std::string> description,
                               std::optional<std::string> name,
                               std::optional<std::uint64_t> capacity,
                               std::optional<std::uint64_t> free) {
    Object& o = objects.emplace_back();
    o.id = std::move(id_);
    o.parent = std::string(kDeviceObjectId);
    o.values.set(PropertyKey::ContentType, content_type::functional_object);
    o.values.set(PropertyKey::FunctionalCategory, functional_category::storage);
    if (description)
        o.values.set(PropertyKey::StorageDescription, *description);
    if (name)
        o.values.set(PropertyKey::ObjectName, *name);
    if (capacity)
        o.values.set(PropertyKey::StorageCapacity, *capacity);
    if (free)
        o.values.set(PropertyKey::StorageFreeSpace, *free);
    return o;
}

Object& DeviceFixture::folder(std::string parent, std::string id_, std::string name) {
    Object& o = objects.emplace_back();
    o.id = std::move(id_);
    o.parent = std::move(parent);
    o.values.set(PropertyKey::ContentType, content_type::folder);
    o.values.set(PropertyKey::ObjectName, std::move(name));
    return o;
}

Object& DeviceFixture::file(std::string parent, std::string id_, std::string name,
                            std::string data) {
    Object& o = objects.emplace_back();
    o.id = std::move(id_);
    o.parent = std::move(parent);
    o.values.set(PropertyKey::ContentType, content_type::generic_file);
    o.values.set(PropertyKey::OriginalFileName, name);
    o.values.set(PropertyKey::ObjectName, std::move(name));
    // The size is taken before `data` is moved from below. The cast selects the unsigned 64-bit
    // alternative that `get_unsigned` expects.
    o.values.set(PropertyKey::Size, static_cast<std::uint64_t>(data.size()));
    o.data = std::make_shared<const std::string>(std::move(data));
    return o;
}

namespace {

// The live state of one device, shared by everything opened on it and guarded by the mutex of
// `State`.
struct DevState {
    std::string id;
    std::optional<std::string> friendly_name;
    std::optional<std::string> manufacturer;
    std::unordered_map<std::string, Object> objects;
    // Child ids by parent id, in the order the fixture listed them; storages sit under
    // `kDeviceObjectId`, which has no entry in `objects`.
    std::unordered_map<std::string, std::vector<std::string>> children;
    std::optional<std::uint64_t> disconnect_after;
    std::size_t max_read = 0;
    // Bytes of default resources read so far, summed over all streams of the device;
    // `disconnect_after` is measured against this total.
    std::uint64_t served = 0;
    // Goes from true to false and never back. Plugging a phone in again means adding a new device,
    // while objects opened on the old one stay disconnected.
    bool connected = true;
    bool single_claim = false;
    std::size_t claims = 0;  // opens not yet closed
};

}  // namespace

struct SimulatedBackend::State {
    mutable std::mutex m;
    // Serves two kinds of waiter, calls that hang and tests in `wait_hanging`, which is why it is
    // signalled with `notify_all`.
    mutable std::condition_variable cv;
    std::vector<std::shared_ptr<DevState>> devices;  // every device ever added
    std::vector<Fault> faults;
    std::vector<CallRecord> calls;
    // Counts the hangs begun since the backend was created; releasing a call does not lower it.
    std::size_t hanging = 0;
    bool released = false;
    std::uint64_t release_round = 0;  // moves on each time the calls hanging now are let go
    bool recording = true;

    // What a fault asks of the call. With `fail` set the caller returns at once; the other fields
    // are left for the methods that can act on them.
    struct Outcome {
        std::optional<Failure> fail;
        bool null_result = false;
        bool per_object = false;
        HResult code = hr::ok;
    };

    // Records the call and applies the first matching fault. Called with the lock held; the
    // lock is released while the call hangs.
    Outcome check(std::unique_lock<std::mutex>& lock, Call call, std::string_view target,
                  std::uint32_t access = 0) {
        // Recorded before any fault applies, so calls that fail, throw or hang appear in the
        // record as well.
        if (recording)
            calls.push_back(CallRecord{call, std::string(target), access});
        Outcome out;
        for (auto& f : faults) {
            // A count of 0 is used up. A negative count is never lowered below, so such a fault
            // keeps firing.
            if (f.call != call || f.times == 0)
                continue;
            if (!f.target.empty() && f.target != target)
                continue;
            // Only `open` passes real access rights; other calls arrive with 0, so a fault that
            // names a nonzero access cannot hit them.
            if (f.access && *f.access != access)
                continue;
            // Lets this many matching calls by, and the search goes on to later faults meanwhile.
            // With `after` 2 and `times` 1, the third matching call is hit and the fourth is not.
            if (f.after > 0) {
                --f.after;
                continue;
            }
            // Used up before the wait, so another thread calling during a hang does not take the
            // same shot.
            if (f.times > 0)
                --f.times;
            const Fault hit = f;  // the vector may change while we hang
            if (hit.hang) {
                ++hanging;
                cv.notify_all();
                // Read before waiting, so only a release made after this hang began can end it.
                // The predicate also sends the thread back to sleep when the wake-up was meant for
                // someone else.
                const std::uint64_t round = release_round;
                cv.wait(lock, [&] { return released || release_round != round; });
            }
            // Thrown with the lock held; the caller's `Lock` gives it up as the stack unwinds.
            if (hit.throws)
                throw std::runtime_error("simulated failure in " + std::string(call_name(call)));
            out.null_result = hit.null_result;
            out.per_object = hit.per_object;
            out.code = hit.code;
            // A per-object failure is not a failure of the call, so its code travels in `out.code`
            // instead. A code that is not negative lets the call go on normally.
            if (failed(hit.code) && !hit.per_object)
                out.fail = Failure{hit.code, hit.info};
            return out;
        }
        return out;
    }

    // Skips disconnected entries, so an id that was unplugged and added again finds the new
    // device.
    std::shared_ptr<DevState> find_listed(std::string_view id) const {
        for (const auto& d : devices)
            if (d->connected && d->id == id)
                return d;
        return nullptr;
    }
};

namespace {

using State = SimulatedBackend::State;
using Lock = std::unique_lock<std::mutex>;

// Returns from the enclosing method, which must therefore return a `Result`. The argument is
// evaluated more than once, so pass a variable and not a call.
#define QVX_SIM_CHECK(outcome) \
    if ((outcome).fail)        \
        return std::unexpected(*(outcome).fail);

// Reads from a shared, immutable copy of the bytes, so a stream already open keeps working after
// its object is deleted.
class SimStream final : public Stream {
  public:
    SimStream(std::shared_ptr<State> s, std::shared_ptr<DevState> d, std::string object_id,
              std::shared_ptr<const std::string> bytes, bool counts)
        : s_(std::move(s)),
          d_(std::move(d)),
          id_(std::move(object_id)),
          bytes_(std::move(bytes)),
          counts_(counts) {}

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::StreamRead, id_);
        QVX_SIM_CHECK(o);
        // Tested after `check`, because the device may have been unplugged while the call was
        // hanging.
        if (!d_->connected)
            return failure(hr::device_not_connected);
        std::size_t n = std::min(buffer.size(), bytes_->size() - pos_);
        if (d_->max_read > 0)
            n = std::min(n, d_->max_read);
        if (counts_ && d_->disconnect_after) {
            // Only a read that would deliver bytes trips the disconnection, so data that ends
            // exactly at the limit still gets its normal end of 0.
            if (n > 0 && d_->served >= *d_->disconnect_after) {
                d_->connected = false;
                return failure(hr::device_not_connected);
            }
            // Cuts the read at the limit. With a limit of 10 and `max_read` 4, reads give 4, 4 and
            // 2 bytes, and the next one disconnects. `served` thus never passes the limit and the
            // subtraction cannot wrap.
            n = static_cast<std::size_t>(
                std::min<std::uint64_t>(n, *d_->disconnect_after - d_->served));
        }
        std::memcpy(buffer.data(), bytes_->data() + pos_, n);
        pos_ += n;
        if (counts_)
            d_->served += n;
        return n;
    }

  private:
    std::shared_ptr<State> s_;
    std::shared_ptr<DevState> d_;
    std::string id_;
    std::shared_ptr<const std::string> bytes_;
    bool counts_;
    std::size_t pos_ = 0;
};

class SimEnumerator final : public ObjectEnumerator {
  public:
    SimEnumerator(std::shared_ptr<State> s, std::shared_ptr<DevState> d, std::string parent,
                  std::vector<std::string> ids)
        : s_(std::move(s)), d_(std::move(d)), parent_(std::move(parent)), ids_(std::move(ids)) {}

    Result<EnumBatch> next(std::size_t max) override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::EnumNext, parent_);
        QVX_SIM_CHECK(o);
        if (!d_->connected)
            return failure(hr::device_not_connected);
        // With 4 ids and a `max` of 2, two full batches come first, then an empty one with `more`
        // false.
        return take_batch(ids_, pos_, max);
    }

  private:
    std::shared_ptr<State> s_;
    std::shared_ptr<DevState> d_;
    std::string parent_;
    std::vector<std::string> ids_;
    std::size_t pos_ = 0;
};

class SimProperties final : public Properties {
  public:
    SimProperties(std::shared_ptr<State> s, std::shared_ptr<DevState> d)
        : s_(std::move(s)), d_(std::move(d)) {}

    Result<PropertyValues> get_values(const std::string& object_id,
                                      std::span<const PropertyKey> keys) override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::GetValues, object_id);
        QVX_SIM_CHECK(o);
        if (!d_->connected)
            return failure(hr::device_not_connected);
        auto it = d_->objects.find(object_id);
        if (it == d_->objects.end())
            return failure(hr::not_found);
        PropertyValues out;
        for (PropertyKey k : keys) {
            // A key without a value is dropped silently. A stored `ErrorValue` counts as a value
            // and is passed on, which lets a fixture make a single property fail.
            auto v = it->second.values.get_value(k);
            if (v)
                out.set(k, std::move(*v));
        }
        return out;
    }

  private:
    std::shared_ptr<State> s_;
    std::shared_ptr<DevState> d_;
};

class SimResources final : public Resources {
  public:
    SimResources(std::shared_ptr<State> s, std::shared_ptr<DevState> d)
        : s_(std::move(s)), d_(std::move(d)) {}

    Result<std::unique_ptr<Stream>> get_stream(const std::string& object_id,
                                               ResourceKey key) override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::GetStream, object_id);
        QVX_SIM_CHECK(o);
        // A scripted null comes before the connection and object tests, so it succeeds even for an
        // unknown id.
        if (o.null_result)
            return std::unique_ptr<Stream>();
        if (!d_->connected)
            return failure(hr::device_not_connected);
        auto it = d_->objects.find(object_id);
        if (it == d_->objects.end())
            return failure(hr::not_found);
        const bool data = key == ResourceKey::Default;
        auto bytes = data ? it->second.data : it->second.thumbnail;
        // A missing default resource and a missing thumbnail give different codes, so callers can
        // tell them apart.
        if (!bytes)
            return failure(data ? hr::not_supported : hr::not_found);
        // The last argument makes only default resources count towards the disconnection limit;
        // thumbnail reads do not.
        return std::unique_ptr<Stream>(
            std::make_unique<SimStream>(s_, d_, object_id, std::move(bytes), data));
    }

  private:
    std::shared_ptr<State> s_;
    std::shared_ptr<DevState> d_;
};

class SimContent final : public Content {
  public:
    SimContent(std::shared_ptr<State> s, std::shared_ptr<DevState> d)
        : s_(std::move(s)), d_(std::move(d)) {}

    Result<std::unique_ptr<ObjectEnumerator>> enum_objects(const std::string& parent_id) override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::EnumObjects, parent_id);
        QVX_SIM_CHECK(o);
        if (o.null_result)
            return std::unique_ptr<ObjectEnumerator>();
        if (!d_->connected)
            return failure(hr::device_not_connected);
        // The device object is not in `objects` and needs its own exemption. A known parent
        // without children yields an empty enumeration, not a failure.
        if (parent_id != kDeviceObjectId && !d_->objects.contains(parent_id))
            return failure(hr::not_found);
        auto it = d_->children.find(parent_id);
        std::vector<std::string> ids;
        // Copies the list, so deletions made during the enumeration do not change what it returns.
        if (it != d_->children.end())
            ids = it->second;
        return std::unique_ptr<ObjectEnumerator>(
            std::make_unique<SimEnumerator>(s_, d_, parent_id, std::move(ids)));
    }

    Result<std::unique_ptr<Properties>> properties() override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::Properties, d_->id);
        QVX_SIM_CHECK(o);
        if (o.null_result)
            return std::unique_ptr<Properties>();
        return std::unique_ptr<Properties>(std::make_unique<SimProperties>(s_, d_));
    }

    Result<std::unique_ptr<Resources>> transfer() override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::Transfer, d_->id);
        QVX_SIM_CHECK(o);
        if (o.null_result)
            return std::unique_ptr<Resources>();
        return std::unique_ptr<Resources>(std::make_unique<SimResources>(s_, d_));
    }

    Result<std::vector<PropertyValue>> delete_objects(std::span<const std::string> ids) override {
        Lock lock(s_->m);
        // Only the first id is recorded and matched against faults, however many are passed.
        auto o = s_->check(lock, Call::Delete, ids.empty() ? std::string() : ids.front());
        QVX_SIM_CHECK(o);
        // Gives a single result whatever the number of ids, and deletes nothing.
        if (o.per_object)
            return std::vector<PropertyValue>{ErrorValue{o.code}};
        if (!d_->connected)
            return failure(hr::device_not_connected);
        std::vector<PropertyValue> results;
        for (const auto& id : ids) {
            auto it = d_->objects.find(id);
            if (it == d_->objects.end()) {
                results.emplace_back(ErrorValue{hr::not_found});
                continue;
            }
            auto kids = d_->children.find(id);
            // Objects with children are refused, and ids are handled in order: a child listed
            // before its folder lets both go, while the reverse order refuses the folder and
            // deletes the child.
            if (kids != d_->children.end() && !kids->second.empty()) {
                results.emplace_back(ErrorValue{hr::invalid_function});
                continue;
            }
            // Must come before the erase from `objects`, which would invalidate `it` and the
            // parent id read through it.
            std::erase(d_->children[it->second.parent], id);
            d_->objects.erase(it);
            results.emplace_back(ErrorValue{hr::ok});
        }
        return results;
    }

  private:
    std::shared_ptr<State> s_;
    std::shared_ptr<DevState> d_;
};

// Holds at most one claim on a device, counted in `claims` and given back by `close`, a new `open`
// or the destructor.
class SimDevice final : public Device {
  public:
    explicit SimDevice(std::shared_ptr<State> s) : s_(std::move(s)) {}
    ~SimDevice() override {
        // Takes the mutex, so a device must not be destroyed by a thread that already holds it.
        Lock lock(s_->m);
        release_claim();
    }

    Result<void> open(const std::string& device_id, const ClientInfo& client) override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::Open, device_id, client.desired_access);
        QVX_SIM_CHECK(o);
        auto d = s_->find_listed(device_id);
        if (!d) {
            // A device that was once added but is now unplugged is reported differently from an id
            // never seen.
            const bool known = std::any_of(s_->devices.begin(), s_->devices.end(),
                                           [&](const auto& x) { return x->id == device_id; });
            return failure(known ? hr::device_not_connected : hr::file_not_found);
        }
        // Done before the claim test, or reopening a `single_claim` device through the same object
        // would find its own claim and report busy. If another object holds the claim, this one
        // ends up with no device open.
        release_claim();  // an open of this object replaces its earlier one
        if (d->single_claim && d->claims > 0)
            return failure(hr::busy);
        ++d->claims;
        d_ = std::move(d);
        return {};
    }

    Result<std::unique_ptr<Content>> content() override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::Content, d_ ? d_->id : std::string());
        QVX_SIM_CHECK(o);
        if (o.null_result)
            return std::unique_ptr<Content>();
        if (!d_)
            return failure(hr::device_not_open);
        if (!d_->connected)
            return failure(hr::device_not_connected);
        return std::unique_ptr<Content>(std::make_unique<SimContent>(s_, d_));
    }

    Result<void> close() override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::Close, d_ ? d_->id : std::string());
        // A failing fault returns here with the claim still held, until a later close, a reopen or
        // destruction.
        QVX_SIM_CHECK(o);
        release_claim();
        return {};
    }

  private:
    // Called with the lock held.
    void release_claim() {
        // Does nothing when no device is open, so closing twice does not lower the count twice.
        if (d_)
            --d_->claims;
        d_.reset();
    }

    std::shared_ptr<State> s_;
    std::shared_ptr<DevState> d_;
};

class SimManager final : public DeviceManager {
  public:
    explicit SimManager(std::shared_ptr<State> s) : s_(std::move(s)) {}

    Result<void> refresh_device_list() override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::RefreshDeviceList, {});
        QVX_SIM_CHECK(o);
        return {};
    }

    Result<std::vector<std::string>> get_devices() override {
        Lock lock(s_->m);
        auto o = s_->check(lock, Call::GetDevices, {});
        QVX_SIM_CHECK(o);
        std::vector<std::string> ids;
        // Lists connected devices in the order they were added.
        for (const auto& d : s_->devices)
            if (d->connected)
                ids.push_back(d->id);
        return ids;
    }

    Result<std::string> device_friendly_name(const std::string& device_id) override {
        return string_of(Call::FriendlyName, device_id, &DevState::friendly_name);
    }
    Result<std::string> device_manufacturer(const std::string& device_id) override {
        return string_of(Call::Manufacturer, device_id, &DevState::manufacturer);
    }

  private:
    // Shared by both string getters, which pass the field to read as a member pointer. An unknown
    // or unplugged id gives `device_not_connected`, an unset string `not_found`.
    Result<std::string> string_of(Call call, const std::string& device_id,
                                  std::optional<std::string> DevState::*field) {
        Lock lock(s_->m);
        auto o = s_->check(lock, call, device_id);
        QVX_SIM_CHECK(o);
        auto d = s_->find_listed(device_id);
        if (!d)
            return failure(hr::device_not_connected);
        if (!((*d).*field))
            return failure(hr::not_found);
        return *((*d).*field);
    }

    std::shared_ptr<State> s_;
};

}  // namespace

SimulatedBackend::SimulatedBackend() : state_(std::make_shared<State>()) {}
SimulatedBackend::~SimulatedBackend() = default;

void SimulatedBackend::add_device(DeviceFixture fixture) {
    auto d = std::make_shared<DevState>();
    d->id = std::move(fixture.id);
    d->friendly_name = std::move(fixture.friendly_name);
    d->manufacturer = std::move(fixture.manufacturer);
    d->disconnect_after = fixture.disconnect_after;
    d->max_read = fixture.max_read;
    d->single_claim = fixture.single_claim;
    // Builds the child lists in fixture order. The id is copied before the object is moved into
    // the map, and a repeated id keeps the last object.
    for (auto& o : fixture.objects) {
        d->children[o.parent].push_back(o.id);
        std::string id = o.id;
        d->objects.insert_or_assign(std::move(id), std::move(o));
    }
    // The lock is needed only here, since the new device is not visible to other threads until it
    // is in the list.
    std::lock_guard lock(state_->m);
    state_->devices.push_back(std::move(d));
}

// Objects already open notice at their next connection test; the device's contents remain for
// `has_object`.
void SimulatedBackend::unplug(const std::string& device_id) {
    std::lock_guard lock(state_->m);
    for (auto& d : state_->devices)
        if (d->id == device_id)
            d->connected = false;
}

void SimulatedBackend::add_fault(Fault fault) {
    std::lock_guard lock(state_->m);
    state_->faults.push_back(std::move(fault));
}

// Calls already hanging are not woken, as they work from their own copy of the fault.
void SimulatedBackend::clear_faults() {
    std::lock_guard lock(state_->m);
    state_->faults.clear();
}

// Blocks until the total of hangs begun reaches `count`, so a second wait in the same test must
// include the earlier ones.
void SimulatedBackend::wait_hanging(std::size_t count) const {
    Lock lock(state_->m);
    state_->cv.wait(lock, [&] { return state_->hanging >= count; });
}

// Permanent: a hang fault hit later no longer blocks, though its other effects still apply.
void SimulatedBackend::release_hangs() {
    std::lock_guard lock(state_->m);
    state_->released = true;
    state_->cv.notify_all();
}

// Frees the calls waiting now, while later ones hang again because they read the new round.
void SimulatedBackend::release_current_hangs() {
    std::lock_guard lock(state_->m);
    ++state_->release_round;
    state_->cv.notify_all();
}

// Turns off the record only; faults keep matching and counting down.
void SimulatedBackend::set_recording(bool on) {
    std::lock_guard lock(state_->m);
    state_->recording = on;
}

std::vector<CallRecord> SimulatedBackend::calls() const {
    std::lock_guard lock(state_->m);
    return state_->calls;
}

// An empty `target` counts the call for every target.
std::size_t SimulatedBackend::count_calls(Call call, std::string_view target) const {
    std::lock_guard lock(state_->m);
    return static_cast<std::size_t>(
        std::count_if(state_->calls.begin(), state_->calls.end(), [&](const CallRecord& r) {
            return r.call == call && (target.empty() || r.target == target);
        }));
}

// Looks at unplugged devices too, so a test can check what was deleted before the disconnection.
bool SimulatedBackend::has_object(const std::string& device_id,
                                  const std::string& object_id) const {
    std::lock_guard lock(state_->m);
    for (const auto& d : state_->devices)
        if (d->id == device_id && d->objects.contains(object_id))
            return true;
    return false;
}

Result<void> SimulatedBackend::init_thread() {
    Lock lock(state_->m);
    auto o = state_->check(lock, Call::InitThread, {});
    QVX_SIM_CHECK(o);
    return {};
}

void SimulatedBackend::uninit_thread() {}

Result<std::unique_ptr<DeviceManager>> SimulatedBackend::create_manager() {
    Lock lock(state_->m);
    auto o = state_->check(lock, Call::CreateManager, {});
    QVX_SIM_CHECK(o);
    if (o.null_result)
        return std::unique_ptr<DeviceManager>();
    return std::unique_ptr<DeviceManager>(std::make_unique<SimManager>(state_));
}

Result<std::unique_ptr<Device>> SimulatedBackend::create_device() {
    Lock lock(state_->m);
    auto o = state_->check(lock, Call::CreateDevice, {});
    QVX_SIM_CHECK(o);
    if (o.null_result)
        return std::unique_ptr<Device>();
    return std::unique_ptr<Device>(std::make_unique<SimDevice>(state_));
}

}  // namespace qvx::pd::sim
