#include <algorithm>

#include "platform/portable_devices/gphoto/gphoto_ids.hpp"
#include "platform/portable_devices/gphoto/gphoto_session.hpp"
#include "platform/portable_devices/gphoto/gphoto_stream.hpp"

namespace qvx::pd::gphoto {

std::optional<std::size_t> FolderCache::find(std::string_view name) const {
    const auto it =
        std::lower_bound(by_name.begin(), by_name.end(), name,
                         [this](std::uint32_t pos, std::string_view n) { return files[pos] < n; });
    if (it == by_name.end() || files[*it] != name)
        return std::nullopt;
    return *it;
}

void FolderCache::erase(std::string_view name) {
    const auto at = find(name);
    if (!at)
        return;
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(*at));
    if (*at < info.size())
        info.erase(info.begin() + static_cast<std::ptrdiff_t>(*at));
    std::erase(by_name, static_cast<std::uint32_t>(*at));
    for (std::uint32_t& pos : by_name)
        if (pos > *at)
            --pos;
}

std::optional<FileEntry> FolderCache::info_at(std::size_t pos) const {
    if (pos >= info.size() || !(info[pos].fields & kRead))
        return std::nullopt;
    const Info& i = info[pos];
    FileEntry e;
    if (i.fields & kSize)
        e.size = i.size;
    if (i.fields & kMtime)
        e.mtime = i.mtime;
    e.mime = mimes[i.mime];
    return e;
}

void FolderCache::set_info(std::size_t pos, const FileEntry& entry) {
    auto mime = std::find(mimes.begin(), mimes.end(), entry.mime);
    if (mime == mimes.end())
        mime = mimes.insert(mimes.end(), entry.mime);
    Info& i = info[pos];
    i.fields = kRead;
    i.mime = static_cast<std::uint16_t>(mime - mimes.begin());
    if (entry.size) {
        i.size = *entry.size;
        i.fields |= kSize;
    }
    if (entry.mtime) {
        i.mtime = *entry.mtime;
        i.fields |= kMtime;
    }
}

void FolderCache::index_names() {
    info.resize(files.size());
    by_name.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        by_name[i] = static_cast<std::uint32_t>(i);
    // Stable: of files sharing a name, `find` gives the first listed, the one the library
    // answers for that name.
    std::stable_sort(by_name.begin(), by_name.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return files[a] < files[b]; });
}

namespace {

// Previews larger than this are no thumbnails.
constexpr std::size_t kPreviewLimit = 16u << 20;

// The folder of the placeholder storage an untrusted iPhone offers.
constexpr std::string_view kUntrustedStorage = "/store_feedface";

// Sizes a phone reports when it does not know or cannot say (a file of 4 GiB or more in a
// 32-bit field, or nothing at all): the file's length is unknown. A folder presented by the
// directory driver has real sizes.
std::optional<std::uint64_t> known_size(const CameraSession& s, const FileEntry& e) {
    if (!e.size || (*e.size == 0 && !s.exact_sizes) || *e.size == 0xFFFFFFFFu)
        return std::nullopt;
    return e.size;
}

// Seconds since 1970 as 100-nanosecond ticks since 1601.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

std::uint16_t format_code_of(std::string_view mime) {
    struct Entry {
        std::string_view mime;
        std::uint16_t code;
    };
    static constexpr Entry table[] = {
        {"image/jpeg", 0x3801},      {"image/bmp", 0x3804},  {"image/gif", 0x3807},
        {"image/png", 0x380B},       {"image/tiff", 0x380D}, {"image/x-adobe-dng", 0x3811},
        {"video/x-msvideo", 0x300A}, {"video/mpeg", 0x300B}, {"video/quicktime", 0x300D},
        {"video/mp4", 0xB982},       {"video/3gpp", 0xB984}, {"audio/wav", 0x3008},
        {"audio/x-wav", 0x3008},     {"audio/mpeg", 0x3009}, {"text/plain", 0x3004},
    };
    for (const auto& e : table)
        if (e.mime == mime)
            return e.code;
    return 0x3000;  // undefined
}

Guid content_type_of(std::string_view mime) {
    if (mime.starts_with("image/"))
        return content_type::image;
    if (mime.starts_with("video/"))
        return content_type::video;
    return content_type::generic_file;
}

std::unexpected<Failure> gp_failure(GpCode code) {
    return std::unexpected(failure_of(code));
}

// The session's helpers: cached storages, folder listings and file information.
class Catalog {
  public:
    explicit Catalog(std::shared_ptr<CameraSession> s) : s_(std::move(s)) {}

    const std::shared_ptr<CameraSession>& shared() { return s_; }

    Result<CameraHandle*> handle() {
        if (!s_->handle)
            return failure(hr::device_not_open);
        return s_->handle.get();
    }

    // The storages, read afresh when `fresh` (each listing of the device starts so: a phone
    // unlocked or trusted since shows its storages) and otherwise remembered.
    Result<const std::vector<StorageEntry>*> storages(bool fresh = false) {
        if (!s_->storages || fresh) {
            auto h = handle();
            if (!h)
                return std::unexpected(h.error());
            auto list = (*h)->storages();
            if (!list) {
                // An iPhone whose user has not answered "Trust this computer" yet offers a
                // placeholder storage whose information cannot be read: it is as locked as a
                // phone that shows no storage.
                if (!s_->apple || hresult_of(list.error()) == hr::device_not_connected)
                    return gp_failure(list.error());
                list = std::vector<StorageEntry>{};
            }
            std::erase_if(*list, [](const StorageEntry& e) { return e.base == kUntrustedStorage; });
            s_->storages = std::move(*list);
        }
        return &*s_->storages;
    }

    Result<const StorageEntry*> storage(const std::string& base) {
        auto list = storages();
        if (!list)
            return std::unexpected(list.error());
        for (const auto& s : **list)
            if (s.base == base)
                return &s;
        return failure(hr::not_found);
    }

    // Makes the library let go of every listing it holds, so that the next listing of a
    // folder asks the device.
    void forget_library_listings(CameraHandle& h) {
        h.forget_listings();
        s_->library_files = 0;
        s_->library_largest = 0;
    }

    // Lists a folder, keeping what is known of files still there. The information of each
    // file is read at once, while the library still holds the folder's listing. The library
    // keeps several hundred bytes for every file it listed, and this cache already holds what
    // is needed of them: once its listings, those of the largest folder aside, pass
    // kLibraryListingFiles files it is let go of them all. Below that it keeps them, which spares
    // it listing the folders above again for the next folder, and a download listing a folder again
    // to read its files: the library finds a file only in a folder it holds listed, and lists it
    // again otherwise, which for a camera folder of 20,000 photos takes seconds (it compares every
    // name it adds with every name before it). (Each listing of the whole device starts with the
    // library let go, so the device is asked afresh.)
    Result<FolderCache*> relist(const std::string& folder) {
        auto h = handle();
        if (!h)
            return std::unexpected(h.error());
        ActivityScope activity(s_->activity);
        auto listed = (*h)->list(folder);
        if (!listed)
            return gp_failure(listed.error());
        FolderCache fresh;
        fresh.folders = std::move(listed->folders);
        fresh.files = std::move(listed->files);
        fresh.index_names();
        FolderCache& cache = s_->folders[folder];
        std::vector<bool> known(fresh.files.size());
        for (std::size_t i = 0; i < fresh.files.size(); ++i) {
            const auto old = cache.find(fresh.files[i]);
            if (auto info = old ? cache.info_at(*old) : std::nullopt) {
                fresh.set_info(i, *info);
                known[i] = true;
            }
        }
        for (std::size_t i = 0; i < fresh.files.size(); ++i) {
            if (known[i])
                continue;
            auto info = (*h)->file_info(folder, fresh.files[i]);
            if (info) {
                fresh.set_info(i, *info);
                continue;
            }
            // A file whose information cannot be read is asked about again when it is
            // needed, and fails then; a phone that is gone or a cancelled call asks no more.
            if (info.error() == gp::cancel || hresult_of(info.error()) == hr::device_not_connected)
                break;
        }
        s_->library_files += fresh.files.size();
        s_->library_largest = std::max(s_->library_largest, fresh.files.size());
        if (s_->library_files - s_->library_largest > kLibraryListingFiles)
            forget_library_listings(**h);
        cache = std::move(fresh);
        ++s_->listing_changes;
        return &cache;
    }

    Result<FolderCache*> folder(const std::string& path) {
        auto it = s_->folders.find(path);
        if (it != s_->folders.end())
            return &it->second;
        return relist(path);
    }

    // The information of a file that its folder's listing holds.
    Result<FileEntry> file(const std::string& path) {
        auto [folder_path, name] = split_camera_path(path);
        auto cache = folder(folder_path);
        if (!cache)
            return std::unexpected(cache.error());
        const auto at = (*cache)->find(name);
        if (!at)
            return failure(hr::file_not_found);
        if (auto entry = (*cache)->info_at(*at))
            return std::move(*entry);
        auto h = handle();
        if (!h)
            return std::unexpected(h.error());
        auto info = (*h)->file_info(folder_path, name);
        if (!info)
            return gp_failure(info.error());
        (*cache)->set_info(*at, *info);
        return std::move(*info);
    }

    void forget(const ObjectRef& ref) {
        auto [folder_path, name] = split_camera_path(ref.path);
        auto it = s_->folders.find(folder_path);
        if (it != s_->folders.end()) {
            auto& c = it->second;
            if (ref.type == ObjectType::File) {
                c.erase(name);
            } else {
                std::erase(c.folders, name);
            }
        }
        if (ref.type == ObjectType::Folder)
            s_->folders.erase(ref.path);
        ++s_->listing_changes;
    }

  private:
    std::shared_ptr<CameraSession> s_;
};

// Whether the phone no longer has the file: true when it is gone, false when it still shows
// it, the library's failure when the phone could not be asked. libgphoto2's PTP driver ignores
// the phone's answer to a deletion and drops the file from its listing either way, so neither
// its answer nor its listing tells a refusal from a deletion. Its memory of the phone's objects
// does: it lets go of an object only when the phone accepted its deletion (or reported it
// gone). That memory is asked about the one file, never by listing the folder again, so the
// check costs the same in a folder of 20,000 files as in one of 20: a read at the file's end,
// which the driver answers without a transfer ("bad parameters" for an object it does not
// hold; the directory driver says "not found"), or where the driver cannot read part of a file,
// the file's information.
// What the check after a deletion finds of the deleted file's name in its folder.
enum class AfterDeletion {
    kept,         // the file is still there
    gone,         // no file of that name is there
    name_listed,  // the file is gone, and another file of its name shows there now
};

AfterDeletion when_listed(bool another) {
    return another ? AfterDeletion::name_listed : AfterDeletion::kept;
}

std::expected<AfterDeletion, GpCode> deletion_confirmed(CameraHandle& h, const std::string& folder,
                                                        const std::string& name,
                                                        const FileEntry& deleted) {
    // libgphoto2 shows one file of a name in a folder: where the phone holds two, the one it
    // deleted is followed by the other, which a question by that name finds. A file of that
    // name that the phone now describes otherwise (another size or time) is that other file.
    const auto another_of_that_name = [&]() -> bool {
        h.forget_listings();
        auto info = h.file_info(folder, name);
        return info && (info->size != deleted.size || info->mtime != deleted.mtime);
    };
    // The sizes the PTP driver knows are below 4 GiB, so the offset needs no 64-bit reads.
    const std::uint64_t end = deleted.size.value_or(0);
    std::uint8_t byte = 0;
    auto r = h.read_part(folder, name, end, std::span<std::uint8_t>(&byte, 1));
    if (r)
        return when_listed(another_of_that_name());
    if (r.error() == gp::file_not_found || r.error() == gp::directory_not_found ||
        r.error() == gp::bad_parameters)
        return AfterDeletion::gone;
    if (r.error() != gp::not_supported)
        return std::unexpected(r.error());
    auto held = h.driver_holds(folder, name);
    if (!held)
        return std::unexpected(held.error());
    return *held ? when_listed(another_of_that_name()) : AfterDeletion::gone;
}

// Whether a name the camera lists in a folder names one thing there that the library can be
// asked for: not empty, not "." or "..", no "/" (a camera path is split at it).
bool usable_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The id of a listed file or folder that cannot be asked for by its name (an unusable name, or
// a file's name an earlier file of the folder has too: the library finds only the first file of
// a name). It names no object: its properties hold no name, so the listing counts it among the
// names that cannot be used, and every other call fails as for a missing object.
constexpr std::string_view kUnnamedPrefix = "n:";

std::string unnamed_id_of(std::string_view folder, std::size_t pos) {
    return std::string(kUnnamedPrefix) +
           object_id_of({ObjectType::Folder, std::string(folder)}).substr(2) + "#" +
           std::to_string(pos);
}

// The children of a folder as its cache holds them, sub-folders first. Their ids are made a
// batch at a time: a phone's camera folder holds tens of thousands of files, and an id for
// each of them at once would be the largest transient thing a catalogue read holds. A change
// to any folder's cache since the enumeration began ends it with a failure rather than reading
// a cache that moved.
class FolderEnumerator final : public ObjectEnumerator {
  public:
    FolderEnumerator(std::shared_ptr<CameraSession> s, std::string path, const FolderCache& cache)
        : s_(std::move(s)), path_(std::move(path)), cache_(&cache), changes_(s_->listing_changes) {}

    Result<EnumBatch> next(std::size_t max) override {
        if (s_->listing_changes != changes_)
            return failure(hr::fail);
        const auto& folders = cache_->folders;
        const auto& files = cache_->files;
        EnumBatch batch;
        while (batch.ids.size() < max && pos_ < folders.size() + files.size()) {
            if (pos_ < folders.size()) {
                const std::string& name = folders[pos_];
                batch.ids.push_back(
                    usable_name(name)
                        ? object_id_of({ObjectType::Folder, join_camera_path(path_, name)})
                        : unnamed_id_of(path_, pos_));
            } else {
                const std::size_t at = pos_ - folders.size();
                const std::string& name = files[at];
                // Of files sharing a name, only the first answers to it.
                batch.ids.push_back(
                    usable_name(name) && cache_->find(name) == at
                        ? object_id_of({ObjectType::File, join_camera_path(path_, name)})
                        : unnamed_id_of(path_, pos_));
            }
            ++pos_;
        }
        batch.more = batch.ids.size() == max;
        return batch;
    }

  private:
    std::shared_ptr<CameraSession> s_;
    std::string path_;
    const FolderCache* cache_;  // a node of `s_->folders`, valid while no listing changed
    std::uint64_t changes_;
    std::size_t pos_ = 0;
};

class IdEnumerator final : public ObjectEnumerator {
  public:
    explicit IdEnumerator(std::vector<std::string> ids) : ids_(std::move(ids)) {}

    Result<EnumBatch> next(std::size_t max) override { return take_batch(ids_, pos_, max); }

  private:
    std::vector<std::string> ids_;
    std::size_t pos_ = 0;
};

class GphotoProperties final : public Properties {
  public:
    explicit GphotoProperties(std::shared_ptr<CameraSession> s) : catalog_(std::move(s)) {}

    Result<PropertyValues> get_values(const std::string& object_id,
                                      std::span<const PropertyKey> keys) override {
        auto all = values_of(object_id);
        if (!all)
            return std::unexpected(all.error());
        PropertyValues out;
        for (PropertyKey k : keys)
            if (auto v = all->get_value(k))
                out.set(k, std::move(*v));
        return out;
    }

  private:
    Result<PropertyValues> values_of(const std::string& object_id) {
        if (object_id.starts_with(kUnnamedPrefix)) {
            PropertyValues v;  // a file without a name that can be used
            v.set(PropertyKey::ContentType, content_type::generic_file);
            return v;
        }
        const auto ref = parse_object_id(object_id);
        if (!ref)
            return failure(hr::not_found);
        PropertyValues v;
        switch (ref->type) {
            case ObjectType::Storage: {
                auto s = catalog_.storage(ref->path);
                if (!s)
                    return std::unexpected(s.error());
                v.set(PropertyKey::ContentType, content_type::functional_object);
                v.set(PropertyKey::FunctionalCategory, functional_category::storage);
                if (auto d = (*s)->description ? (*s)->description : (*s)->label)
                    v.set(PropertyKey::StorageDescription, *d);
                if ((*s)->label)
                    v.set(PropertyKey::ObjectName, *(*s)->label);
                if ((*s)->capacity)
                    v.set(PropertyKey::StorageCapacity, *(*s)->capacity);
                if ((*s)->free)
                    v.set(PropertyKey::StorageFreeSpace, *(*s)->free);
                if ((*s)->deletable)
                    v.set(PropertyKey::StorageAccessCapability,
                          std::uint64_t{*(*s)->deletable ? 0u : 1u});
                if ((*s)->stands_for_all)
                    v.set(PropertyKey::StorageStandsForAll, std::uint64_t{1});
                return v;
            }
            case ObjectType::Folder: {
                const auto name = split_camera_path(ref->path).second;
                v.set(PropertyKey::ContentType, content_type::folder);
                v.set(PropertyKey::ObjectName, name);
                v.set(PropertyKey::OriginalFileName, name);
                return v;
            }
            case ObjectType::File: {
                auto info = catalog_.file(ref->path);
                if (!info)
                    return std::unexpected(info.error());
                const auto name = split_camera_path(ref->path).second;
                v.set(PropertyKey::ContentType, content_type_of(info->mime));
                v.set(PropertyKey::ObjectName, name);
                v.set(PropertyKey::OriginalFileName, name);
                v.set(PropertyKey::Format, format_guid(format_code_of(info->mime)));
                if (auto size = known_size(*catalog_.shared(), *info))
                    v.set(PropertyKey::Size, *size);
                if (info->mtime && *info->mtime >= -kUnixEpochTicks / 10'000'000)
                    v.set(PropertyKey::DateModified,
                          FileTime{static_cast<std::uint64_t>(*info->mtime * 10'000'000 +
                                                              kUnixEpochTicks)});
                return v;
            }
        }
        return failure(hr::not_found);
    }

    Catalog catalog_;
};

class GphotoResources final : public Resources {
  public:
    explicit GphotoResources(std::shared_ptr<CameraSession> s) : catalog_(std::move(s)) {}

    Result<std::unique_ptr<Stream>> get_stream(const std::string& object_id,
                                               ResourceKey key) override {
        const auto ref = parse_object_id(object_id);
        if (!ref || ref->type != ObjectType::File)
            return failure(hr::not_found);
        auto info = catalog_.file(ref->path);
        if (!info)
            return std::unexpected(info.error());
        auto [folder, name] = split_camera_path(ref->path);
        if (key == ResourceKey::Default)
            return make_file_stream(catalog_.shared(), std::move(folder), std::move(name),
                                    known_size(*catalog_.shared(), *info));
        auto h = catalog_.handle();
        if (!h)
            return std::unexpected(h.error());
        std::vector<std::uint8_t> bytes;
        auto r = (*h)->read_all(folder, name, FileKind::Preview,
                                [&bytes](std::span<const std::uint8_t> piece) {
                                    if (bytes.size() + piece.size() > kPreviewLimit)
                                        return gp::fixed_limit_exceeded;
                                    bytes.insert(bytes.end(), piece.begin(), piece.end());
                                    return gp::ok;
                                });
        if (!r)
            return gp_failure(r.error());
        if (bytes.empty())
            return failure(hr::not_found);
        return make_memory_stream(std::move(bytes));
    }

  private:
    Catalog catalog_;
};

class GphotoContent final : public Content {
  public:
    explicit GphotoContent(std::shared_ptr<CameraSession> s) : catalog_(std::move(s)) {}

    Result<std::unique_ptr<ObjectEnumerator>> enum_objects(const std::string& parent_id) override {
        std::vector<std::string> ids;
        if (parent_id == kDeviceObjectId) {
            if (auto h = catalog_.handle())
                catalog_.forget_library_listings(**h);
            auto list = catalog_.storages(true);
            if (!list)
                return std::unexpected(list.error());
            for (const auto& s : **list)
                ids.push_back(object_id_of({ObjectType::Storage, s.base}));
            return std::unique_ptr<ObjectEnumerator>(std::make_unique<IdEnumerator>(ids));
        }
        const auto ref = parse_object_id(parent_id);
        if (!ref)
            return failure(hr::not_found);
        if (ref->type == ObjectType::File)
            return std::unique_ptr<ObjectEnumerator>(std::make_unique<IdEnumerator>(ids));
        auto cache = catalog_.relist(ref->path);
        if (!cache)
            return std::unexpected(cache.error());
        return std::unique_ptr<ObjectEnumerator>(
            std::make_unique<FolderEnumerator>(catalog_.shared(), ref->path, **cache));
    }

    void set_activity_hook(std::function<void(bool device)> hook) override {
        catalog_.shared()->activity = std::move(hook);
    }

    Result<std::unique_ptr<Properties>> properties() override {
        return std::unique_ptr<Properties>(std::make_unique<GphotoProperties>(catalog_.shared()));
    }

    Result<std::unique_ptr<Resources>> transfer() override {
        return std::unique_ptr<Resources>(std::make_unique<GphotoResources>(catalog_.shared()));
    }

    Result<std::vector<PropertyValue>> delete_objects(std::span<const std::string> ids) override {
        auto h = catalog_.handle();
        if (!h)
            return std::unexpected(h.error());
        std::vector<PropertyValue> results;
        for (const auto& id : ids) {
            const auto ref = parse_object_id(id);
            if (!ref || ref->type == ObjectType::Storage) {
                results.emplace_back(ErrorValue{ref ? hr::invalid_function : hr::not_found});
                continue;
            }
            auto [folder, name] = split_camera_path(ref->path);
            FileEntry known_entry;  // what the phone said of the file before its deletion
            if (ref->type == ObjectType::File) {
                // Only what the folder's listing holds is deleted.
                auto known = catalog_.file(ref->path);
                if (!known) {
                    if (known.error().code == hr::device_not_connected)
                        return std::unexpected(known.error());
                    results.emplace_back(ErrorValue{known.error().code});
                    continue;
                }
                known_entry = std::move(*known);
            }
            auto r = ref->type == ObjectType::File ? (*h)->delete_file(folder, name)
                                                   : (*h)->remove_folder(folder, name);
            if (!r) {
                const HResult code = hresult_of(r.error());
                if (code == hr::device_not_connected)
                    return gp_failure(r.error());
                // The device refused: a protected file, a read-only storage, a folder that
                // is not empty.
                results.emplace_back(ErrorValue{code == hr::fail ? hr::access_denied : code});
                continue;
            }
            // Success as `s_false`: another file of the deleted one's name shows in its folder
            // now, and only a new listing of that folder finds it.
            HResult done = hr::ok;
            if (ref->type == ObjectType::File) {
                const auto after = deletion_confirmed(**h, folder, name, known_entry);
                const bool kept = !after || *after == AfterDeletion::kept;
                if (kept)
                    catalog_.forget_library_listings(**h);  // it dropped a file the phone has
                if (!after && hresult_of(after.error()) == hr::device_not_connected)
                    return gp_failure(after.error());
                if (kept) {
                    results.emplace_back(ErrorValue{hr::access_denied});
                    continue;
                }
                if (*after == AfterDeletion::name_listed)
                    done = hr::s_false;
            }
            catalog_.forget(*ref);
            results.emplace_back(ErrorValue{done});
        }
        return results;
    }

  private:
    Catalog catalog_;
};

}  // namespace

std::unique_ptr<Content> make_gphoto_content(std::shared_ptr<CameraSession> session) {
    return std::make_unique<GphotoContent>(std::move(session));
}

}  // namespace qvx::pd::gphoto
