// The mock provider: one folder of the computer served as one connected phone (iPhone or
// Android), with simulated faults (locked, charge-only, refused deletion, unknown sizes, a
// disconnection after a number of bytes), slow transfers and small chunks, so the device flow
// runs without a phone. It always presents the same single device; once it has simulated a
// disconnection it stays disconnected for the life of the process.
//
// Item ids are paths relative to the folder ("DCIM/100APPLE/IMG_0001.JPG"), with the bytes a
// JSON text or a Windows-style path cannot carry escaped (mock_ids.hpp), so every listed file
// can be read and deleted by its id. An id that no listing could give (an empty, "." or ".."
// component, a bare ':' or '\', an escape not written by the listing), or one that passes
// through a symbolic link, is not found, so no id reaches outside the folder. Files are deleted
// from the folder only when QVX_MOCK_DEVICE_ALLOW_DELETE was exactly "1"; otherwise a deletion only
// hides the file.
//
// Threads: the provider and its sessions share one `MockState` and may be called from any
// thread at once; every operation runs on the calling thread. The state's lock guards only the
// deleted ids and the connected flag and is never held while a file is read, a sink written or
// a callback run.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "qvx-device/mock/mock_env.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::device {

// Pauses the calling thread (the simulated transfer delay); tests inject their own.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The one shared record behind the provider and all its sessions.
struct MockState {
    std::optional<std::uint64_t> disconnect_after;
    std::optional<std::uint64_t> unknown_size_from;
    std::chrono::milliseconds delay{0};
    std::uint64_t chunk_size = kDefaultMockChunk;
    bool locked = false;
    bool delete_fails = false;
    bool charge_only = false;
    std::filesystem::path root;
    DeviceInfo info;
    bool allow_delete = false;
    Sleeper sleep;

    // Guarded by `m`.
    mutable std::mutex m;
    std::set<std::string> deleted;
    bool connected = true;

    bool is_connected() const {
        std::lock_guard lock(m);
        return connected;
    }
};

class MockProvider final : public DeviceProvider {
  public:
    explicit MockProvider(std::shared_ptr<MockState> state) : state_(std::move(state)) {}

    // The one device while connected and not charge-only; never fails.
    DeviceResult<std::vector<DeviceInfo>> list_devices() override;
    // The one device as a charge-only row while connected and charge-only; never fails.
    DeviceResult<std::vector<ChargeOnlyEntry>> list_charge_only() override;
    // `NotFound` for another id, `Disconnected` when disconnected or charge-only, `Locked`.
    DeviceResult<std::unique_ptr<DeviceSession>> open_device(const std::string& id) override;

    const std::shared_ptr<MockState>& state() const { return state_; }

  private:
    std::shared_ptr<MockState> state_;
};

class MockSession final : public DeviceSession {
  public:
    explicit MockSession(std::shared_ptr<MockState> state) : state_(std::move(state)) {}

    const DeviceInfo& device_info() const override { return state_->info; }
    // `canDelete` always true; `exposesOnlyCameraRoll` for the iphone kind.
    Capabilities capabilities() const override;
    // The folder walked in the listing order of the device layer, filtered as a phone of the
    // mock's kind would show it.
    DeviceResult<ListSummary> list_items(CancelFlag cancel, ListCallback callback) override;
    DeviceResult<std::uint64_t> read_file(const std::string& object_id, ByteSink& sink,
                                          CancelFlag cancel, ProgressCallback progress) override;
    // A set cancel flag: `Cancelled`, nothing deleted.
    DeviceResult<Deletion> delete_item(const std::string& object_id,
                                       CancelFlag cancel = nullptr) override;
    // The file itself for "jpg", "jpeg", "png" and "gif" files up to 8 MiB; none otherwise.
    DeviceResult<std::optional<std::vector<std::uint8_t>>> thumbnail(
        const std::string& object_id, CancelFlag cancel = nullptr) override;
    // One storage, "Armazenamento interno", without sizes.
    DeviceResult<std::vector<StorageInfo>> storages() override;

  private:
    std::shared_ptr<MockState> state_;
    std::atomic<std::uint64_t> bytes_served_{0};
};

// The provider for a configuration; `sleep` defaults to really sleeping.
std::shared_ptr<MockProvider> make_mock_provider(const MockConfig& config, Sleeper sleep = {});

}  // namespace qvx::device
