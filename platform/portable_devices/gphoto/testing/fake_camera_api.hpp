// A camera library in memory for tests of the libgphoto2 backend: cameras with storages,
// folders and files, and the faults real phones show: a refused claim, an open that hangs
// until released, a read that fails part-way, a refused deletion, no partial reads, no
// previews. Records the calls that matter to the cache and retry rules.
//
// Threads: every call may come from any thread; one lock guards the state and is never held
// while an open hangs.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/portable_devices/gphoto/camera_api.hpp"
#include "platform/portable_devices/gphoto/desktop_mounts.hpp"
#include "platform/portable_devices/gphoto/gphoto_ids.hpp"

namespace qvx::pd::gphoto::testing {

// Two phones as the library detects them over USB, descriptors read.
inline const DetectedCamera kGalaxyS10{.model = "Samsung Galaxy models (MTP)",
                                       .port = "usb:001,005",
                                       .vendor_id = 0x04e8,
                                       .product_id = 0x6860,
                                       .serial = "R58M123ABC",
                                       .manufacturer = "SAMSUNG",
                                       .product = "Galaxy S10"};
inline const DetectedCamera kIphone{.model = "Apple iPhone",
                                    .port = "usb:001,006",
                                    .vendor_id = 0x05ac,
                                    .product_id = 0x12a8,
                                    .serial = "00008030001A2B3C4D5E6F",
                                    .manufacturer = "Apple Inc.",
                                    .product = "iPhone"};

// `info` is kept apart from `data`: changing `data` after `add` leaves `info.size` as it was. With
// `preview` unset, a preview read answers `gp::error`.
struct FakeFile {
    std::string data;
    FileEntry info;
    std::optional<std::string> preview;
};

// Give each camera its own `detected.port`: handles hold only the port, and every call on them
// looks the camera up by it.
struct FakeCamera {
    DetectedCamera detected;
    std::vector<StorageEntry> storages{StorageEntry{.base = "/"}};
    std::map<std::string, std::vector<std::string>> folders;       // folder -> sub-folder names
    std::map<std::string, std::map<std::string, FakeFile>> files;  // folder -> name -> file
    bool partial_reads = true;
    // Faults.
    std::deque<GpCode> open_results;  // popped one per open; empty: success
    bool open_hangs = false;          // until `release_open`
    // `read_part` cuts a read short at this offset, while `read_all` looks at it only between
    // pieces and not at all for previews.
    std::optional<std::pair<std::size_t, GpCode>> fail_after;  // bytes served, then this code
    GpCode delete_result = gp::ok;
    // As libgphoto2's PTP driver does: a refused deletion is reported as done (the file
    // stays), and a read of a file the driver no longer holds answers "bad parameters".
    bool refuses_deletion_silently = false;
    // Used by `read_part` alone; `read_all` answers `file_not_found` for a missing file whatever
    // is set here.
    GpCode read_of_missing = gp::file_not_found;

    // Adds a file (and its folders) at an absolute path.
    void add(const std::string& path, std::string data, std::string mime = "image/jpeg") {
        const auto [folder, name] = split_camera_path(path);
        // Enters each folder in its parent, from the innermost up: for "/DCIM/Camera/A.jpg",
        // "Camera" goes under "/DCIM", then "DCIM" under "/". The path must be absolute, as only
        // reaching "/" ends the loop. The search before the insertion keeps a folder shared by
        // several files listed once.
        for (std::string f = folder; f != "/";) {
            auto [parent, sub] = split_camera_path(f);
            auto& subs = folders[parent];
            if (std::find(subs.begin(), subs.end(), sub) == subs.end())
                subs.push_back(sub);
            f = std::move(parent);
        }
        FakeFile file;
        // Built before `data` is moved from on the next line, or the size would no longer be that
        // of the content.
        file.info = FileEntry{data.size(), 1700000000, std::move(mime)};
        file.data = std::move(data);
        // A second `add` at the same path replaces the file, its info and its preview.
        files[folder][name] = std::move(file);
    }
};

// Must be owned by a `shared_ptr`: `open` calls `shared_from_this`, which throws otherwise. Each
// handle shares that ownership, so the state outlives the test's own pointer while a handle is
// left.
class FakeCameraApi final : public CameraApi, public std::enable_shared_from_this<FakeCameraApi> {
  public:
    std::mutex m;
    std::condition_variable cv;
    std::vector<FakeCamera> cameras;
    // Stays true once set, so later opens of a hanging camera pass straight through unless a test
    // sets it back.
    bool released = false;
    // Opens that have reached the hang so far; it is not lowered when they go on.
    int hanging = 0;
    // Counts failed opens too, including those for a port no camera has.
    int opens = 0;
    int info_calls = 0;
    int forgotten = 0;  // calls of `forget_listings`
    int listings = 0;   // calls of `list`

    // Takes no lock: hold `m` while another thread may be calling. The reference lasts only until
    // `cameras` is resized.
    FakeCamera& camera(std::size_t i = 0) { return cameras.at(i); }

    void release_open() {
        std::lock_guard lock(m);
        released = true;
        // `wait_hanging` and the hung opens wait on this one variable for different conditions, so
        // all are woken and each checks its own.
        cv.notify_all();
    }
    // While `released` is false, an open that has raised `hanging` gives up `m` only inside its
    // own wait. Once this returns, that open is therefore truly blocked.
    void wait_hanging() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return hanging > 0; });
    }

    GpResult<std::vector<DetectedCamera>> detect() override {
        std::lock_guard lock(m);
        std::vector<DetectedCamera> out;
        for (const auto& c : cameras)
            out.push_back(c.detected);
        return out;
    }

    GpResult<std::unique_ptr<CameraHandle>> open(const DetectedCamera& wanted) override;

    // Runs `f` on the camera whose port is `port`, under the lock.
    template <typename F>
    auto with_camera(const std::string& port, F&& f) -> decltype(f(std::declval<FakeCamera&>())) {
        // Held for the whole of `f` and not recursive: `f` must not call anything that takes `m`
        // again.
        std::lock_guard lock(m);
        for (auto& c : cameras)
            if (c.detected.port == port)
                return f(c);
        // The result type comes from `f`, so `f` must return a `GpResult` for this error to
        // convert. That is why the callers' lambdas spell out their return types.
        return std::unexpected(gp::io_usb_find);
    }
};

class FakeHandle final : public CameraHandle {
  public:
    FakeHandle(std::shared_ptr<FakeCameraApi> api, std::string port)
        : api_(std::move(api)), port_(std::move(port)) {}

    GpResult<std::vector<StorageEntry>> storages() override {
        return api_->with_camera(
            port_, [](FakeCamera& c) -> GpResult<std::vector<StorageEntry>> { return c.storages; });
    }
    GpResult<FolderNames> list(const std::string& folder) override {
        return api_->with_camera(port_, [&](FakeCamera& c) -> GpResult<FolderNames> {
            ++api_->listings;
            // Indexing creates missing entries, so an unknown folder lists as empty rather than
            // failing. Sub-folders come in the order they were added, files in name order.
            FolderNames names{c.folders[folder], {}};
            for (const auto& [name, file] : c.files[folder])
                names.files.push_back(name);
            return names;
        });
    }
    GpResult<FileEntry> file_info(const std::string& folder, const std::string& name) override {
        return api_->with_camera(port_, [&](FakeCamera& c) -> GpResult<FileEntry> {
            ++api_->info_calls;
            auto* f = find(c, folder, name);
            if (!f)
                return std::unexpected(gp::file_not_found);
            return f->info;
        });
    }
    GpResult<std::size_t> read_part(const std::string& folder, const std::string& name,
                                    std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        return api_->with_camera(port_, [&](FakeCamera& c) -> GpResult<std::size_t> {
            if (!c.partial_reads)
                return std::unexpected(gp::not_supported);
            auto* f = find(c, folder, name);
            if (!f)
                return std::unexpected(c.read_of_missing);
            // With `fail_after` at 100 bytes and 64-byte reads of a longer file, the read at 0
            // gives 64 bytes, the one at 64 gives 36, and the one at 100 fails.
            if (c.fail_after && offset >= c.fail_after->first)
                return std::unexpected(c.fail_after->second);
            // The comparison comes first because the subtraction is unsigned and would wrap past
            // the end; there the read succeeds with 0 bytes.
            std::size_t n = offset < f->data.size()
                                ? std::min<std::size_t>(buffer.size(), f->data.size() - offset)
                                : 0;
            // Cannot wrap: the check above has already returned for any offset at or beyond the
            // limit.
            if (c.fail_after)
                n = std::min<std::size_t>(n, c.fail_after->first - offset);
            std::copy_n(f->data.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer.begin());
            return n;
        });
    }
    GpResult<void> read_all(const std::string& folder, const std::string& name, FileKind kind,
                            const ByteReceiver& receive) override {
        // Content and fault are copied out under the lock, so the receiver may call the camera
        // again without deadlock, and a change made meanwhile does not alter this read.
        std::string data;
        std::optional<std::pair<std::size_t, GpCode>> fail_after;
        auto got = api_->with_camera(port_, [&](FakeCamera& c) -> GpResult<void> {
            auto* f = find(c, folder, name);
            if (!f)
                return std::unexpected(gp::file_not_found);
            if (kind == FileKind::Preview) {
                if (!f->preview)
                    return std::unexpected(gp::error);
                data = *f->preview;
            } else {
                data = f->data;
                fail_after = c.fail_after;
            }
            return {};
        });
        if (!got)
            return got;
        // Pieces of 64 KiB, as drivers hand them over; no lock held while receiving.
        for (std::size_t pos = 0; pos < data.size(); pos += 65536) {
            // Tested only at the start of a piece: with a limit of 100000 on a 200000-byte file,
            // the pieces at 0 and 65536 are delivered, 131072 bytes in all, and the read fails at
            // 131072.
            if (fail_after && pos >= fail_after->first)
                return std::unexpected(fail_after->second);
            const std::size_t n = std::min<std::size_t>(65536, data.size() - pos);
            const auto* p = reinterpret_cast<const std::uint8_t*>(data.data() + pos);
            // A negative code from the receiver stops the read and becomes its result. An empty
            // file succeeds without calling the receiver.
            if (const GpCode r = receive(std::span<const std::uint8_t>(p, n)); r < 0)
                return std::unexpected(r);
        }
        return {};
    }
    void forget_listings() override {
        std::lock_guard lock(api_->m);
        ++api_->forgotten;
    }
    GpResult<void> delete_file(const std::string& folder, const std::string& name) override {
        return api_->with_camera(port_, [&](FakeCamera& c) -> GpResult<void> {
            if (c.delete_result != gp::ok)
                return std::unexpected(c.delete_result);
            // Comes before the lookup, so even a file that does not exist is reported as deleted.
            if (c.refuses_deletion_silently)
                return {};
            if (!c.files[folder].erase(name))
                return std::unexpected(gp::file_not_found);
            return {};
        });
    }
    // Still true after a silently refused deletion, since the file stays in `files`; this tells
    // such a refusal from a real deletion.
    GpResult<bool> driver_holds(const std::string& folder, const std::string& name) override {
        return api_->with_camera(port_, [&](FakeCamera& c) -> GpResult<bool> {
            return find(c, folder, name) != nullptr;
        });
    }
    GpResult<void> remove_folder(const std::string& parent, const std::string& name) override {
        return api_->with_camera(port_, [&](FakeCamera& c) -> GpResult<void> {
            // Only the name in the parent's list goes; the folder's own entries stay, and removing
            // an absent name succeeds.
            std::erase(c.folders[parent], name);
            return {};
        });
    }

  private:
    // The pointer leads into the camera's maps, so use it only inside the `with_camera` call that
    // found it. Unlike indexing, a miss adds no entry.
    static FakeFile* find(FakeCamera& c, const std::string& folder, const std::string& name) {
        auto it = c.files.find(folder);
        if (it == c.files.end())
            return nullptr;
        auto f = it->second.find(name);
        return f == it->second.end() ? nullptr : &f->second;
    }

    std::shared_ptr<FakeCameraApi> api_;
    std::string port_;
};

// Defined here because it needs `FakeHandle` complete. The lock is a `unique_lock` so that the
// wait below can release it.
inline GpResult<std::unique_ptr<CameraHandle>> FakeCameraApi::open(const DetectedCamera& wanted) {
    std::unique_lock lock(m);
    ++opens;
    FakeCamera* cam = nullptr;
    for (auto& c : cameras)
        if (c.detected.port == wanted.port)
            cam = &c;
    if (!cam)
        return std::unexpected(gp::io_usb_find);
    if (cam->open_hangs) {
        ++hanging;
        cv.notify_all();
        // `m` is free during the wait, but `cam` still points into `cameras`: a test must not add
        // or remove cameras until the open has returned.
        cv.wait(lock, [&] { return released; });
    }
    // Read after the hang, so a test can still choose the outcome while the open is blocked. With
    // `{gp::error, gp::ok}`, the first open fails, the second uses up the `ok`, and later ones
    // succeed on the empty queue.
    if (!cam->open_results.empty()) {
        const GpCode r = cam->open_results.front();
        cam->open_results.pop_front();
        if (r != gp::ok)
            return std::unexpected(r);
    }
    return std::unique_ptr<CameraHandle>(
        std::make_unique<FakeHandle>(shared_from_this(), wanted.port));
}

// Desktop mounts from a list; unmounting removes the mount unless told to fail.
class FakeDesktopMounts final : public DesktopMounts {
  public:
    std::vector<DesktopMount> mounts;
    std::vector<std::string> unmounted;
    bool unmount_fails = false;

    std::vector<DesktopMount> list() override { return mounts; }
    bool unmount(const DesktopMount& mount) override {
        // Recorded before the failure check, so refused attempts are listed too.
        unmounted.push_back(mount.uri);
        if (unmount_fails)
            return false;
        // Removes by equality; a mount not in the list still counts as unmounted.
        std::erase(mounts, mount);
        return true;
    }
};

}  // namespace qvx::pd::gphoto::testing
