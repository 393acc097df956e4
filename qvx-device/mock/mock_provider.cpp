/*
 * Serves a local folder as if it were a connected phone. The provider hands out sessions that
 * share one state object, so a disconnection or a deletion in one session is seen by the others
 * and by the device lists. Listing walks the folder and produces ids; reading, deleting and
 * thumbnails turn an id back into a path through one resolver, which refuses links and deleted
 * ids. The mutex guards the connection flag and the deleted set, and is not held during file
 * access or callbacks.
 */
#include "qvx-device/mock/mock_provider.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <new>
#include <thread>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/sanitize.hpp"
#include "qvx-core/unicode.hpp"
#include "qvx-device/classify.hpp"
#include "qvx-device/folder_order.hpp"
#include "qvx-device/mock/mock_ids.hpp"

namespace qvx::device {
namespace {

using K = DeviceErrorKind;

// A file of exactly this size is still returned, as both checks refuse only larger ones.
constexpr std::uint64_t kThumbnailLimit = 8'388'608;

// The extension of `name` after its last '.', lower-cased (ASCII); empty when there is none
// or the only '.' is the first or last character.
std::string extension_after_last_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return unicode::ascii_lower(name.substr(dot + 1));
}

bool camera_roll_extension(std::string_view name) {
    static constexpr std::string_view kinds[] = {"jpg", "jpeg", "heic", "heif", "png", "gif", "dng",
                                                 "tif", "tiff", "mov",  "mp4",  "m4v", "aae"};
    // A name without an extension gives empty text, which is not in the list, so an iPhone listing
    // leaves it out.
    const std::string ext = extension_after_last_dot(name);
    return std::find(std::begin(kinds), std::end(kinds), ext) != std::end(kinds);
}

std::optional<DateTime> instant(std::optional<std::int64_t> ns) {
    // Zero and negative times count as unknown, so the item carries no date.
    if (!ns || *ns <= 0)
        return std::nullopt;
    return DateTime::from_unix_ns(*ns);
}

// The path of an item id inside the root, or `NotFound`.
DeviceResult<fs::Path> resolve(const MockState& st, const std::string& id) {
    const auto names = mock_id_names(id);
    if (!names)
        return device_error(K::NotFound);
    fs::Path path = st.root;
    for (const auto& name : *names) {
        // Checked after each component, so a link in the middle of the path is caught as well as a
        // final one. A failed stat passes here; callers that use the file find out when they stat
        // or open it.
        path /= name;
        // A link inside the folder could lead outside it: such ids are not the device's.
        if (auto s = fs::stat(path, false); s && s->type == fs::FileType::symlink)
            return device_error(K::NotFound);
    }
    // Deleted ids are compared as text, which is enough because a name has exactly one accepted
    // id.
    std::lock_guard lock(st.m);
    if (st.deleted.contains(id))
        return device_error(K::NotFound);
    return path;
}

// Stop means the callback asked to end and still yields a summary; Cancelled becomes an error. A
// folder that cannot be read counts as Continue.
enum class Flow { Continue, Stop, Cancelled };

// What one listing carries from folder to folder. It holds references to the caller's arguments,
// so it must not outlive the call. The deleted ids are a copy, so deletions made during the walk
// do not affect it.
struct Walk {
    const MockState& st;
    std::set<std::string> deleted;
    const CancelFlag& cancel;
    ListCallback& callback;
    ListSummary summary;
};

// A folder to walk: its path relative to the root (bytes, as the file system names it) and
// its id.
struct Pending {
    std::string rel;
    std::string id;
    std::uint64_t depth;
};

// Lists one folder: delivers its files and appends the folders to walk to `folders`.
Flow list_folder(Walk& w, const Pending& folder, std::vector<Pending>& folders) {
    const std::string& rel = folder.rel;
    // A folder that cannot be read is skipped, and the rest of the listing goes on.
    auto entries = fs::list_dir(join_relative_path(w.st.root, rel));
    if (!entries)
        return Flow::Continue;
    // Directory order depends on the file system; sorting makes the delivery order repeatable.
    std::sort(entries->begin(), entries->end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
    // True only for the top-level folder itself: its own files are left out, while its "media"
    // folder can still be entered.
    const bool in_android = ascii_iequals(rel, "android");
    for (const auto& e : *entries) {
        if (w.cancel && w.cancel->load())
            return Flow::Cancelled;
        const std::string child = join_path(rel, e.name);
        std::string child_id = mock_child_id(folder.id, e.name);
        if (e.type == fs::FileType::directory) {
            // Counted before the descent rule, so folders that are not entered are in the total
            // too.
            ++w.summary.folders;
            // The root has depth 0. A folder at depth 63 still adds its children at 64; one at 64
            // delivers its files but adds no folders, which bounds the walk.
            if (folder.depth < 64 && should_descend(e.name, rel))
                folders.push_back(Pending{child, std::move(child_id), folder.depth + 1});
            continue;
        }
        // Links, and anything that is neither file nor folder (a pipe would block a read),
        // are not the phone's files.
        if (e.type != fs::FileType::regular)
            continue;
        if (e.name.starts_with('.') || in_android)
            continue;
        if (w.st.info.kind == DeviceKind::iphone && !camera_roll_extension(e.name))
            continue;
        if (w.deleted.contains(child_id))
            continue;
        // Only the shown name is sanitized. The id was built from the raw name, so it still leads
        // to the file when the two differ.
        auto name = sanitize_file_name(e.name);
        if (!name) {
            ++w.summary.invalidNames;
            continue;
        }
        // The entry may have vanished or been replaced since the folder was read, so its type is
        // checked again along with the size and times.
        auto meta = fs::stat(join_relative_path(w.st.root, child), false);
        if (!meta || meta->type != fs::FileType::regular)
            continue;
        // Counted before the callback runs, so the item on which the caller stops is included.
        ++w.summary.items;
        DeviceItem item;
        item.id = std::move(child_id);
        item.name = std::move(*name);
        item.folder = unicode::lossy_utf8(rel);  // shown to the user, never resolved
        // With a threshold of 5, a file of 4 bytes keeps its size and one of 5 has none; a
        // threshold of 0 hides every size.
        if (!(w.st.unknown_size_from && meta->size >= *w.st.unknown_size_from))
            item.size = meta->size;
        item.created = instant(meta->times.created_ns);
        item.modified = instant(meta->times.modified_ns);
        if (w.callback(ListEvent(std::move(item))))
            return Flow::Stop;
    }
    return Flow::Continue;
}

// Opens a regular file for reading without following a final link and without blocking on a
// pipe; -1 for anything else.
int open_regular(const fs::Path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The type is checked on the open descriptor, so the file that was checked is the one that
    // gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr std::uint64_t kMockPiece = 1u << 20;

// Repeats a read that a signal interrupted. Other failures return -1 with errno untouched, which
// read_file needs for its error.
ssize_t read_once(int fd, std::uint8_t* buf, std::size_t n) {
    while (true) {
        const ssize_t r = ::read(fd, buf, n);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

}  // namespace

DeviceResult<std::vector<DeviceInfo>> MockProvider::list_devices() {
    std::vector<DeviceInfo> out;
    // A charge-only phone appears in the other list instead, so a device is never in both.
    if (state_->is_connected() && !state_->charge_only)
        out.push_back(state_->info);
    return out;
}

DeviceResult<std::vector<ChargeOnlyEntry>> MockProvider::list_charge_only() {
    std::vector<ChargeOnlyEntry> out;
    if (state_->is_connected() && state_->charge_only) {
        const DeviceInfo& info = state_->info;
        const std::uint16_t vendor = info.usbVendorId.value_or(0);
        out.push_back(ChargeOnlyEntry{vendor_name(vendor), vendor, info.usbProductId, info.kind});
    }
    return out;
}

DeviceResult<std::unique_ptr<DeviceSession>> MockProvider::open_device(const std::string& id) {
    // The order decides which error wins: an unknown id comes before a lost connection, and a lost
    // connection before the lock.
    if (id != state_->info.id)
        return device_error(K::NotFound);
    if (!state_->is_connected() || state_->charge_only)
        return device_error(K::Disconnected);
    if (state_->locked)
        return device_error(K::Locked);
    return std::unique_ptr<DeviceSession>(std::make_unique<MockSession>(state_));
}

Capabilities MockSession::capabilities() const {
    return Capabilities{true, state_->info.kind == DeviceKind::iphone};
}

DeviceResult<ListSummary> MockSession::list_items(CancelFlag cancel, ListCallback callback) {
    // An empty callback is replaced by one that never stops, so the walk can call it without a
    // check.
    if (!callback)
        callback = [](const ListEvent&) { return false; };
    std::set<std::string> deleted;
    {
        // The connection check and the copy of the set happen under one lock. It is released
        // before the walk, so a callback may use the session without blocking on it.
        std::lock_guard lock(state_->m);
        if (!state_->connected)
            return device_error(K::Disconnected);
        deleted = state_->deleted;
    }
    Walk w{*state_, std::move(deleted), cancel, callback, {}};
    // Maps the end of the walk to the result: cancelling discards the summary, while a stop
    // returns what was counted so far.
    auto finish = [&](Flow flow) -> DeviceResult<ListSummary> {
        if (flow == Flow::Cancelled)
            return device_error(K::Cancelled);
        w.summary.stopped = flow == Flow::Stop;
        return w.summary;
    };

    // The root's own files are delivered first, without a folder event; its folders are collected
    // so they can be ordered before any is entered.
    std::vector<Pending> top;
    if (auto flow = list_folder(w, Pending{"", "", 0}, top); flow != Flow::Continue)
        return finish(flow);
    // Names equal after lower-casing keep their byte order from list_folder, so "DCIM" stays
    // before "dcim".
    std::stable_sort(top.begin(), top.end(),
                     [](const Pending& a, const Pending& b) { return folder_order(a.rel, b.rel); });
    for (const auto& start : top) {
        // Each top folder is finished, level by level, before the next begins. If DCIM holds A and
        // B, and A holds C, the events are DCIM, A, B, C. Below the top level the order is by
        // bytes, not by rank.
        std::deque<Pending> queue{start};
        std::vector<Pending> found;
        while (!queue.empty()) {
            const Pending entry = std::move(queue.front());
            queue.pop_front();
            if (callback(ListEvent(FolderEvent{unicode::lossy_utf8(entry.rel)})))
                return finish(Flow::Stop);
            // list_folder appends, so leftovers from the previous folder would be walked again.
            found.clear();
            if (auto flow = list_folder(w, entry, found); flow != Flow::Continue)
                return finish(flow);
            queue.insert(queue.end(), found.begin(), found.end());
        }
    }
    return finish(Flow::Continue);
}

DeviceResult<std::uint64_t> MockSession::read_file(const std::string& object_id, ByteSink& sink,
                                                   CancelFlag cancel, ProgressCallback progress) {
    // Returns the bytes passed on for this file. After an error the sink may already hold the
    // first part, and the caller has to deal with it.
    if (!state_->is_connected())
        return device_error(K::Disconnected);
    auto path = resolve(*state_, object_id);
    if (!path)
        return std::unexpected(path.error());
    fs::OwnedFd fd(open_regular(*path));
    if (fd.get() < 0)
        return device_error(K::NotFound);
    // A phone streams a file from start to end; let the kernel read ahead as it would for one.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A chunk is what the device delivers between progress calls; its bytes are read and
    // passed on in pieces of at most 1 MiB, which stay in the processor's cache between the
    // read and the write (a 4 MiB buffer does not, and halves the copy's speed).
    const std::uint64_t chunk = state_->chunk_size;
    // With a chunk of 4194304 the buffer is 1048576 bytes, so a full chunk takes at least four
    // reads; with a chunk of 1 it is a single byte.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(chunk, kMockPiece)));
    std::uint64_t total = 0;
    while (true) {
        if (cancel && cancel->load())
            return device_error(K::Cancelled);
        // The pause comes before the connection check, so a disconnection during the pause is
        // noticed before more bytes are read.
        if (state_->delay.count() > 0 && state_->sleep)
            state_->sleep(state_->delay);
        if (!state_->is_connected())
            return device_error(K::Disconnected);
        std::uint64_t in_chunk = 0;
        bool end = false;
        while (in_chunk < chunk) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), chunk - in_chunk));
            const ssize_t r = read_once(fd.get(), buffer.data(), want);
            // EPIPE is not reported as an error; it falls through and ends the file like a read of
            // 0 bytes.
            if (r < 0 && errno != EPIPE)
                return device_error(
                    DeviceError::io(std::error_code(errno, std::generic_category())));
            if (r <= 0) {
                end = true;
                break;
            }
            const auto n = static_cast<std::uint64_t>(r);
            // This counter belongs to the session and adds up over all its reads, so the limit can
            // fall in a later file.
            const std::uint64_t served = bytes_served_.load();
            if (state_->disconnect_after && served + n > *state_->disconnect_after) {
                // Only the bytes up to the limit are passed on. With a limit of 10, 8 served and 5
                // read, part is 2 and the session then drops. A read that reaches the limit
                // exactly passes, and the next one with data drops with a part of 0.
                const std::uint64_t part =
                    *state_->disconnect_after > served ? *state_->disconnect_after - served : 0;
                if (part > 0) {
                    if (auto ec = sink.write_all({buffer.data(), static_cast<std::size_t>(part)}))
                        return device_error(DeviceError::io(ec));
                }
                bytes_served_ += part;
                {
                    // The flag is in the shared state, so other sessions and the device lists see
                    // the phone as gone too.
                    std::lock_guard lock(state_->m);
                    state_->connected = false;
                }
                return device_error(K::Disconnected);
            }
            if (auto ec = sink.write_all({buffer.data(), static_cast<std::size_t>(n)}))
                return device_error(DeviceError::io(ec));
            bytes_served_ += n;
            total += n;
            in_chunk += n;
            if (n < want)
                break;  // the end of the file: the next read says so
        }
        // Runs before the return below, so a short last chunk is still reported. An empty file
        // returns 0 without a progress call.
        if (in_chunk > 0 && progress)
            progress(total);
        if (end)
            return total;
    }
}

DeviceResult<Deletion> MockSession::delete_item(const std::string& object_id, CancelFlag cancel) {
    // Cancelling is checked once, before anything changes; from here on the deletion runs to its
    // end.
    if (cancel && cancel->load())
        return device_error(K::Cancelled);
    if (!state_->is_connected())
        return device_error(K::Disconnected);
    auto path = resolve(*state_, object_id);
    if (!path)
        return std::unexpected(path.error());
    // Comes after the id is resolved, so an unknown or already deleted id is still NotFound with
    // this fault on.
    if (state_->delete_fails)
        return device_error(K::AccessDenied);
    // Without permission the file stays on disk and only its id is recorded below, which is enough
    // to hide it from listings and reads.
    if (state_->allow_delete) {
        // Only a regular file is ever removed (unlink never removes a folder).
        auto meta = fs::stat(*path, false);
        if (!meta || meta->type != fs::FileType::regular || !fs::unlink_file(*path))
            return device_error(K::NotFound);
    }
    // Reached only when any removal has succeeded. A second deletion of the same id then fails in
    // resolve.
    std::lock_guard lock(state_->m);
    state_->deleted.insert(object_id);
    return Deletion{};
}

DeviceResult<std::optional<std::vector<std::uint8_t>>> MockSession::thumbnail(
    const std::string& object_id, CancelFlag cancel) {
    using Thumb = std::optional<std::vector<std::uint8_t>>;
    if (cancel && cancel->load())
        return device_error(K::Cancelled);
    if (!state_->is_connected())
        return device_error(K::Disconnected);
    auto path = resolve(*state_, object_id);
    if (!path)
        return std::unexpected(path.error());
    const std::string ext = extension_after_last_dot(path->filename().native());
    // The whole file serves as its own thumbnail, so only these formats have one. An empty result
    // means there is no thumbnail and is not an error.
    if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "gif")
        return Thumb();
    auto meta = fs::stat(*path, false);
    if (!meta || meta->type != fs::FileType::regular || meta->size > kThumbnailLimit)
        return Thumb();
    fs::OwnedFd fd(open_regular(*path));
    if (fd.get() < 0)
        return Thumb();
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    while (true) {
        // A read error also gives no thumbnail, so partly read bytes are never returned.
        const ssize_t r = read_once(fd.get(), buf, sizeof buf);
        if (r < 0)
            return Thumb();
        if (r == 0)
            break;
        bytes.insert(bytes.end(), buf, buf + r);
        if (bytes.size() > kThumbnailLimit)  // grew since the size was read
            return Thumb();
    }
    return Thumb(std::move(bytes));
}

DeviceResult<std::vector<StorageInfo>> MockSession::storages() {
    if (!state_->is_connected())
        return device_error(K::Disconnected);
    return std::vector<StorageInfo>{StorageInfo{"Armazenamento interno", {}, {}}};
}

std::shared_ptr<MockProvider> make_mock_provider(const MockConfig& config, Sleeper sleep) {
    auto st = std::make_shared<MockState>();
    st->disconnect_after = config.faults.disconnect_after;
    st->unknown_size_from = config.faults.unknown_size;
    st->delay = config.delay;
    // A configuration can be built without the parser, so the minimum is enforced again: with a
    // chunk of 0, read_file would loop without reading.
    st->chunk_size = std::max<std::uint64_t>(config.chunk_size, 1);
    st->locked = config.faults.locked;
    st->delete_fails = config.faults.delete_fails;
    st->charge_only = config.faults.charge_only;
    st->root = config.root;
    st->info = mock_device_info(config);
    st->allow_delete = config.allow_delete;
    // The sleep function can be supplied, so a caller can observe delays without waiting; an empty
    // one is replaced by a real sleep.
    st->sleep = sleep
                    ? std::move(sleep)
                    : Sleeper([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    return std::make_shared<MockProvider>(std::move(st));
}

}  // namespace qvx::device
