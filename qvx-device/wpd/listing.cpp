#include "qvx-device/wpd/listing.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <variant>

#include "qvx-core/sanitize.hpp"
#include "qvx-core/unicode.hpp"
#include "qvx-device/folder_order.hpp"
#include "qvx-device/wpd/device_error_map.hpp"
#include "qvx-device/wpd/id_set.hpp"

namespace qvx::device {
namespace {

using K = DeviceErrorKind;

constexpr std::size_t kEnumBatch = 64;
constexpr std::size_t kMaxChildren = 1'000'000;
constexpr std::uint64_t kMaxDepth = 64;
constexpr std::uint64_t kUnknownSize = 0xFFFFFFFF;
constexpr std::uint64_t kReadOnlyStorage = 1;  // access capability: read-only, no deletion
// Events reach the caller in batches: one hand-over between threads per batch instead of one
// per photo. A batch leaves when it is full, before a folder is read, and, once the last one
// left this long ago, with the next event or before the next question to the device. So an
// event found before the device goes quiet is held back at most this long: the caller's wait
// for the next message still measures the device's silence.
constexpr std::size_t kListBatch = 256;
constexpr auto kListBatchAge = std::chrono::milliseconds(20);

bool ends_listing(const DeviceError& e) {
    return e.kind == K::Locked || e.kind == K::Disconnected;
}

// A folder whose listing the device refuses ends the whole listing: what the user would see
// otherwise is a complete list without that folder's files, a phone that looks emptier than it
// is. Only a folder that is gone by now (removed since its parent was listed) is passed over.
bool folder_refusal_ends_listing(const DeviceError& e) {
    return e.kind != K::NotFound;
}

DeviceResult<pd::PropertyValues> get_values(pd::Properties& properties, const std::string& id,
                                            const std::vector<pd::PropertyKey>& keys) {
    auto values = properties.get_values(id, keys);
    if (!values)
        return device_error(device_error_from_failure(values.error(), WpdStage::List));
    return std::move(*values);
}

struct Storage {
    std::string id;
    pd::PropertyValues values;
};

// The storage objects under the device object, in enumeration order.
DeviceResult<std::vector<Storage>> list_storage_objects(SessionContext& ctx) {
    auto children = enum_children(*ctx.content, std::string(pd::kDeviceObjectId));
    if (!children)
        return std::unexpected(children.error());
    std::vector<Storage> out;
    for (auto& id : *children) {
        auto values = get_values(*ctx.properties, id, ctx.storage_keys);
        if (!values) {
            if (ends_listing(values.error()))
                return std::unexpected(values.error());
            continue;
        }
        const auto type = values->get_guid(pd::PropertyKey::ContentType);
        const auto category = values->get_guid(pd::PropertyKey::FunctionalCategory);
        if (type && *type == pd::content_type::functional_object && category &&
            *category == pd::functional_category::storage)
            out.push_back(Storage{std::move(id), std::move(*values)});
    }
    return out;
}

std::optional<std::string> storage_name(const pd::PropertyValues& values) {
    auto d = get_string_value(values, pd::PropertyKey::StorageDescription);
    return d ? d : get_string_value(values, pd::PropertyKey::ObjectName);
}

// The direct children of one object, read from its enumerator a batch at a time: a folder of
// tens of thousands of files never has all its ids in memory at once. Empty ids are passed
// over; at most about kMaxChildren ids come out. Errors are mapped at stage List.
class ChildReader {
  public:
    static DeviceResult<ChildReader> open(pd::Content& content, const std::string& parent_id) {
        auto e = content.enum_objects(parent_id);
        if (!e)
            return device_error(device_error_from_failure(e.error(), WpdStage::List));
        if (!*e)
            return device_error(device_error_from_empty(WpdStage::List));
        return ChildReader(std::move(*e));
    }

    // The next id, or none once the enumeration has ended.
    DeviceResult<std::optional<std::string>> next() {
        while (pos_ == batch_.size()) {
            if (!more_ || read_ > kMaxChildren)
                return std::nullopt;
            auto batch = e_->next(kEnumBatch);
            if (!batch)
                return device_error(device_error_from_hresult(batch.error().code, WpdStage::List,
                                                              "EnumObjects.Next"));
            more_ = batch->more && !batch->ids.empty();
            std::erase_if(batch->ids, [](const std::string& id) { return id.empty(); });
            batch_ = std::move(batch->ids);
            pos_ = 0;
            read_ += batch_.size();
        }
        return std::move(batch_[pos_++]);
    }

  private:
    explicit ChildReader(std::unique_ptr<pd::ObjectEnumerator> e) : e_(std::move(e)) {}

    std::unique_ptr<pd::ObjectEnumerator> e_;
    std::vector<std::string> batch_;
    std::size_t pos_ = 0;
    std::size_t read_ = 0;  // ids taken from the enumerator so far
    bool more_ = true;
};

// What the job sends to the waiting caller; the summary (or error) comes last.
using ListMessage = std::variant<std::vector<ListEvent>, DeviceResult<ListSummary>>;

struct FolderEntry {
    std::string id;
    std::string path;  // relative to its storage, folder names as the device gives them
    std::uint64_t depth;
};

struct ListWalk {
    SessionContext& ctx;
    Sender<ListMessage>& out;
    const CancelFlag& cancel;
    const std::shared_ptr<std::atomic<bool>>& stop;
    const LocalToUtc& local_to_utc;
    IdSet seen;
    ListSummary summary;
    const WaitClock& clock;  // the clock the caller's wait for each message is measured on
    std::vector<ListEvent> pending;
    WaitClock::time_point last_sent{};  // the epoch: the first event goes at once

    // Sends what is pending; false when the caller is gone.
    bool flush() {
        if (pending.empty())
            return true;
        last_sent = clock.now();
        return out.send(std::exchange(pending, {}));
    }

    // Sends what is pending when the last batch left long enough ago; called before each
    // question to the device, which may take long to answer.
    bool flush_if_due() {
        if (pending.empty() || clock.now() - last_sent < kListBatchAge)
            return true;
        return flush();
    }

    std::chrono::nanoseconds activity_interval{};
    WaitClock::time_point started{};

    // The device answered during a long question, or its library worked on the answer: a sign of
    // life once the last message (or the start) is long enough ago.
    // The sign is the device's when it answered at all since the last one: its exchanges come
    // between many more lines of the library's own work.
    bool device_heard = false;
    void note_activity(bool device) {
        device_heard = device_heard || device;
        if (clock.now() - std::max(last_sent, started) < activity_interval)
            return;
        pending.push_back(ListActivity{device_heard ? ListActivity::Source::device
                                                    : ListActivity::Source::library});
        device_heard = false;
        flush();
    }

    // Queues `event`, sending the batch once it is full or due.
    bool emit(ListEvent event) {
        pending.push_back(std::move(event));
        return pending.size() >= kListBatch ? flush() : flush_if_due();
    }
};

// The end of a walk that is not an error: stopped by the caller or the caller gone.
struct StopOutcome {};
using FolderOutcome = std::variant<std::vector<FolderEntry>, StopOutcome, DeviceError>;

FolderOutcome list_folder(ListWalk& w, const std::string& folder_id, const std::string& path,
                          const std::string& prefix, std::uint64_t depth) {
    std::vector<FolderEntry> subfolders;
    auto children = ChildReader::open(*w.ctx.content, folder_id);
    if (!children) {
        if (folder_refusal_ends_listing(children.error()))
            return children.error();
        ++w.summary.skipped;
        return subfolders;
    }
    const std::string display = join_path(prefix, path);
    const bool in_android = ascii_iequals(path, "android");
    while (true) {
        auto next = children->next();
        if (!next) {
            if (folder_refusal_ends_listing(next.error()))
                return next.error();
            // What the folder gave before its enumeration failed has been delivered; the rest
            // of it is passed over.
            ++w.summary.skipped;
            return subfolders;
        }
        if (!*next)
            break;
        const std::string& id = **next;
        if (w.cancel && w.cancel->load())
            return DeviceError::of(K::Cancelled);
        if (w.stop->load())
            return StopOutcome{};
        if (!w.seen.insert(id))
            continue;
        if (!w.flush_if_due())
            return StopOutcome{};
        auto values = get_values(*w.ctx.properties, id, w.ctx.item_keys);
        if (!values) {
            if (ends_listing(values.error()))
                return values.error();
            ++w.summary.skipped;
            continue;
        }
        auto name = get_string_value(*values, pd::PropertyKey::OriginalFileName);
        if (!name)
            name = get_string_value(*values, pd::PropertyKey::ObjectName);
        const auto type = values->get_guid(pd::PropertyKey::ContentType);
        const bool folder = type && (*type == pd::content_type::folder ||
                                     *type == pd::content_type::functional_object);
        if (!name) {
            // A file the device shows without a name that can be used is one the user is told
            // of, as a name that cannot be written; a nameless folder is passed over.
            ++(folder ? w.summary.skipped : w.summary.invalidNames);
            continue;
        }
        if (folder) {
            ++w.summary.folders;
            if (depth < kMaxDepth && should_descend(*name, path))
                subfolders.push_back(FolderEntry{id, join_path(path, *name), depth + 1});
            continue;
        }
        if (*name == "." || *name == "..") {
            ++w.summary.invalidNames;  // no file can be written under these
            continue;
        }
        if (name->starts_with('.') || in_android)
            continue;
        auto safe = sanitize_file_name(*name);
        if (!safe) {
            ++w.summary.invalidNames;
            continue;
        }
        DeviceItem item;
        // A copy, not the enumerator's string: the catalogue keeps it for the whole session,
        // and a copy holds no more room than the id needs.
        item.id = id;
        item.name = std::move(*safe);
        item.folder = display;
        if (auto size = values->get_unsigned(pd::PropertyKey::Size); size && *size != kUnknownSize)
            item.size = *size;
        item.created = read_wpd_date(*values, pd::PropertyKey::DateCreated, w.local_to_utc);
        item.modified = read_wpd_date(*values, pd::PropertyKey::DateModified, w.local_to_utc);
        item.format = format_code(values->get_guid(pd::PropertyKey::Format));
        ++w.summary.items;
        if (!w.emit(std::move(item)))
            return StopOutcome{};
    }
    return subfolders;
}

DeviceResult<ListSummary> walk_device(ListWalk& w) {
    auto storages = list_storage_objects(w.ctx);
    // A cancel reaches the device's own calls too, and a storage call it ended says nothing
    // of the phone's lock.
    if (w.cancel && w.cancel->load())
        return device_error(K::Cancelled);
    if (!storages)
        return std::unexpected(storages.error());
    if (storages->empty())
        return device_error(K::Locked);
    const bool several = storages->size() > 1;
    for (const Storage& storage : *storages)
        if (storage.values.get_unsigned(pd::PropertyKey::StorageStandsForAll).value_or(0) == 1)
            w.summary.incomplete = true;
    for (std::size_t n = 0; n < storages->size(); ++n) {
        const Storage& storage = (*storages)[n];
        std::string prefix;
        if (several) {
            auto name = storage_name(storage.values);
            auto safe = name ? sanitize_file_name(*name) : std::nullopt;
            prefix = safe ? *safe : fmt::format("Storage {}", n + 1);
        }
        w.seen.insert(storage.id);
        auto root = list_folder(w, storage.id, "", prefix, 0);
        if (auto* e = std::get_if<DeviceError>(&root))
            return device_error(std::move(*e));
        if (std::holds_alternative<StopOutcome>(root))
            return w.summary;
        auto top = std::get<std::vector<FolderEntry>>(std::move(root));
        std::stable_sort(top.begin(), top.end(), [](const FolderEntry& a, const FolderEntry& b) {
            return folder_order(a.path, b.path);
        });
        for (auto& start : top) {
            std::deque<FolderEntry> queue;
            queue.push_back(std::move(start));
            while (!queue.empty()) {
                FolderEntry entry = std::move(queue.front());
                queue.pop_front();
                const std::string display = join_path(prefix, entry.path);
                if (w.cancel && w.cancel->load())
                    return device_error(K::Cancelled);
                if (w.stop->load())
                    return w.summary;
                if (!w.emit(FolderEvent{display}) || !w.flush())
                    return w.summary;
                auto listed = list_folder(w, entry.id, entry.path, prefix, entry.depth);
                if (auto* e = std::get_if<DeviceError>(&listed))
                    return device_error(std::move(*e));
                if (std::holds_alternative<StopOutcome>(listed))
                    return w.summary;
                for (auto& sub : std::get<std::vector<FolderEntry>>(listed))
                    queue.push_back(std::move(sub));
            }
        }
    }
    return w.summary;
}

}  // namespace

std::optional<std::string> get_string_value(const pd::PropertyValues& values, pd::PropertyKey key) {
    auto text = values.get_string(key);
    if (!text)
        return std::nullopt;
    std::string valid = unicode::lossy_utf8(*text);
    if (unicode::trim_white_space(valid).empty())
        return std::nullopt;
    return valid;
}

DeviceResult<std::vector<std::string>> enum_children(pd::Content& content,
                                                     const std::string& parent_id) {
    auto children = ChildReader::open(content, parent_id);
    if (!children)
        return std::unexpected(children.error());
    std::vector<std::string> ids;
    while (true) {
        auto id = children->next();
        if (!id)
            return std::unexpected(id.error());
        if (!*id)
            return ids;
        ids.push_back(std::move(**id));
    }
}

DeviceResult<ListSummary> wpd_list_items(ComWorker<SessionContext>& worker, CancelFlag cancel,
                                         ListCallback callback, LocalToUtc local_to_utc) {
    auto [tx, rx] = make_channel<ListMessage>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto activity_interval =
        std::min<std::chrono::nanoseconds>(worker.reply_limit() / 4, kMaxListActivityInterval);
    auto posted =
        worker.post([tx = std::move(tx), cancel, stop, local_to_utc = std::move(local_to_utc),
                     clock = worker.clock(), activity_interval](SessionContext& ctx) mutable {
            OperationHook hook(ctx, cancel);
            ListWalk w{ctx, tx, cancel, stop, local_to_utc, {}, {}, *clock, {}, {}};
            w.activity_interval = activity_interval;
            w.started = clock->now();
            ctx.content->set_activity_hook([&w](bool device) { w.note_activity(device); });
            auto result = walk_device(w);
            ctx.content->set_activity_hook({});
            // What was found before an error still reaches the caller, ahead of the error.
            if (w.flush())
                tx.send(std::move(result));
        });
    if (!posted)
        return std::unexpected(posted.error());
    bool asked_to_stop = false;
    // The library working through what the device sent, in silence, is as alive as a device
    // that answers: the caller hears of it the same way.
    const auto working = [&] {
        if (!asked_to_stop && callback && callback(ListActivity{ListActivity::Source::library})) {
            asked_to_stop = true;
            stop->store(true);
        }
    };
    while (true) {
        // A cancel is answered even while the device sends nothing (it stopped answering).
        auto message = worker.receive_unless_cancelled(rx, cancel.get(), working);
        if (!message) {
            stop->store(true);
            return std::unexpected(message.error());
        }
        if (auto* done = std::get_if<DeviceResult<ListSummary>>(&*message)) {
            if (done->has_value())
                (*done)->stopped = (*done)->stopped || asked_to_stop;
            return std::move(*done);
        }
        for (auto& event : std::get<std::vector<ListEvent>>(*message)) {
            if (asked_to_stop)
                break;
            if (callback && callback(std::move(event))) {
                asked_to_stop = true;
                stop->store(true);
            }
        }
        // A cancel is answered without waiting for the device to finish the folder it is
        // reading; the job stops at its next step and the session's next job waits for it.
        if (cancel && cancel->load()) {
            stop->store(true);
            return device_error(K::Cancelled);
        }
    }
}

bool storages_allow_deletion(SessionContext& ctx) {
    auto storages = list_storage_objects(ctx);
    if (!storages || storages->empty())
        return true;
    return std::any_of(storages->begin(), storages->end(), [](const Storage& s) {
        auto access = s.values.get_unsigned(pd::PropertyKey::StorageAccessCapability);
        return !access || *access != kReadOnlyStorage;
    });
}

DeviceResult<std::vector<StorageInfo>> wpd_storages(ComWorker<SessionContext>& worker) {
    return worker.call<std::vector<StorageInfo>>(
        [](SessionContext& ctx) -> DeviceResult<std::vector<StorageInfo>> {
            auto storages = list_storage_objects(ctx);
            if (!storages)
                return std::unexpected(storages.error());
            std::vector<StorageInfo> out;
            for (std::size_t n = 0; n < storages->size(); ++n) {
                const auto& values = (*storages)[n].values;
                StorageInfo info;
                info.description = storage_name(values).value_or(fmt::format("Storage {}", n + 1));
                if (auto c = values.get_unsigned(pd::PropertyKey::StorageCapacity))
                    info.capacityBytes = *c;
                if (auto f = values.get_unsigned(pd::PropertyKey::StorageFreeSpace))
                    info.freeBytes = *f;
                out.push_back(std::move(info));
            }
            return out;
        });
}

}  // namespace qvx::device
