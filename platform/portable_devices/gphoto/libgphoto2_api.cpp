#include "platform/portable_devices/gphoto/libgphoto2_api.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gphoto2/gphoto2.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "platform/portable_devices/gphoto/usb_descriptor.hpp"

namespace qvx::pd::gphoto {
namespace {

// The longest file name libgphoto2 can give a preview of (see `read_preview`): 256 bytes with
// the terminator, less the three letters an extension may grow by.
constexpr std::size_t kLongestPreviewName = 252;

// The library logs every exchange with a device; a line logged while a call runs is the sign
// that the device still answers. Once any log function is registered the library formats
// every debug line (which doubles the cost of a download of small photos, and adds a tenth to
// the listing of a big folder), so the function is registered only while a listing that wants
// to hear of activity runs, and even then it rests a moment after each line it hears on such
// a thread: a sign of life every few milliseconds is plenty, and the lines in between cost
// nothing. libgphoto2 keeps its log functions in one array without a lock: it is sized once,
// before any device is used, so that adding and removing the one function later neither moves
// it nor leaves a reader a function pointer that is not ours.
class ActivityLog {
  public:
    static ActivityLog& instance() {
        static ActivityLog log;
        return log;
    }
    void begin() {
        std::lock_guard lock(m_);
        if (users_++ == 0 && !waker_.joinable())
            waker_ = std::jthread([this](std::stop_token stop) { wake_up(stop); });
        listen();
    }
    void end() {
        std::lock_guard lock(m_);
        if (--users_ == 0)
            rest();
    }

  private:
    // How long the function stays away after a line it heard.
    static constexpr auto kRest = std::chrono::milliseconds(2);

    ActivityLog() {
        gp_log_remove_func(gp_log_add_func(GP_LOG_DEBUG, &ActivityLog::heard, nullptr));
    }
    // Called by the library inside its log call, which tolerates the function's removal. The
    // lines of the exchanges on the device's port come from the port and its transport; every
    // other line is the library's own work (decoding what the device sent, filing its names).
    static void heard(GPLogLevel, const char* domain, const char*, void*) {
        if (!camera_activity_wanted())
            return;
        const std::string_view from = domain ? domain : "";
        note_camera_activity(from.starts_with("ptp_usb") || from.starts_with("gp_port"));
        auto& log = instance();
        std::lock_guard lock(log.m_);
        log.rest();
        log.wake_.notify_all();
    }
    void listen() {
        if (id_ <= 0)
            id_ = gp_log_add_func(GP_LOG_DEBUG, &ActivityLog::heard, nullptr);
    }
    void rest() {
        if (id_ > 0)
            gp_log_remove_func(id_);
        id_ = 0;
    }
    // Registers the function again a moment after it rested, while a listing still runs.
    void wake_up(std::stop_token stop) {
        std::unique_lock lock(m_);
        while (!stop.stop_requested()) {
            wake_.wait(lock, stop, [this] { return users_ > 0 && id_ <= 0; });
            if (wake_.wait_for(lock, stop, kRest, [this] { return users_ == 0 || id_ > 0; }))
                continue;
            if (users_ > 0 && !stop.stop_requested())
                listen();
        }
    }

    std::mutex m_;
    std::condition_variable_any wake_;
    int users_ = 0;
    int id_ = 0;
    std::jthread waker_;  // last: stopped and joined before the rest goes
};

// Hears the library while a call runs, when this thread asked to.
class ActivityListening {
  public:
    ActivityListening() : on_(camera_activity_wanted()) {
        if (on_)
            ActivityLog::instance().begin();
    }
    ~ActivityListening() {
        if (on_)
            ActivityLog::instance().end();
    }
    ActivityListening(const ActivityListening&) = delete;
    ActivityListening& operator=(const ActivityListening&) = delete;

  private:
    bool on_;
};

struct PortList {
    GPPortInfoList* list = nullptr;
    PortList() {
        if (gp_port_info_list_new(&list) < GP_OK)
            list = nullptr;
    }
    ~PortList() {
        if (list)
            gp_port_info_list_free(list);
    }
    GpCode load() { return list ? gp_port_info_list_load(list) : GP_ERROR_NO_MEMORY; }
};

struct NameList {
    CameraList* list = nullptr;
    NameList() { gp_list_new(&list); }
    ~NameList() {
        if (list)
            gp_list_free(list);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        const int n = list ? gp_list_count(list) : 0;
        out.reserve(static_cast<std::size_t>(std::max(n, 0)));  // a big folder's names stay
        for (int i = 0; i < n; ++i) {
            const char* name = nullptr;
            if (gp_list_get_name(list, i, &name) == GP_OK && name)
                out.emplace_back(name);
        }
        return out;
    }
};

std::optional<std::string> text_field(const char* field) {
    const std::size_t n = strnlen(field, 256);
    if (n == 0)
        return std::nullopt;
    return std::string(field, n);
}

// For a folder presented by the directory driver: whether the entry under `root` is a real
// folder or a regular file (no link, FIFO or device). The driver itself follows links out of
// the folder and would block forever opening a FIFO.
bool disk_entry_is(const std::string& root, const std::string& folder, const std::string& name,
                   mode_t type) {
    struct stat st {};
    const std::string path = root + (folder == "/" ? "" : folder) + "/" + name;
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Names a folder's listing gave, marked as each turns out to be real. They are looked up in a
// sorted index of their positions rather than in a set of copies: a phone's camera folder
// holds tens of thousands of them, and the library's own listing of the folder is still held
// while they are checked.
class NameMarks {
  public:
    explicit NameMarks(std::vector<std::string>& names)
        : names_(names), order_(names.size()), real_(names.size()) {
        for (std::size_t i = 0; i < order_.size(); ++i)
            order_[i] = static_cast<std::uint32_t>(i);
        std::sort(order_.begin(), order_.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; });
    }
    // The position of `name` in the names, if there.
    std::optional<std::size_t> find(std::string_view name) const {
        const auto at = std::lower_bound(
            order_.begin(), order_.end(), name,
            [&](std::uint32_t pos, std::string_view n) { return names_[pos] < n; });
        if (at == order_.end() || names_[*at] != name)
            return std::nullopt;
        return *at;
    }
    void mark(std::size_t pos) { real_[pos] = true; }
    // Drops the names not marked, keeping the order of the others.
    void keep_marked() {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (!real_[i])
                continue;
            if (kept != i)
                names_[kept] = std::move(names_[i]);
            ++kept;
        }
        names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(kept), names_.end());
    }

  private:
    std::vector<std::string>& names_;
    std::vector<std::uint32_t> order_;  // positions in `names_`, in name order
    std::vector<bool> real_;
};

// The same test for every entry of one folder, in one pass over it: keeps of `names` the real
// folders and the regular files. The file system reports each entry's type with its name, so
// a folder of thousands of photos costs no stat per photo (an entry whose type it does not
// report is looked at alone).
void keep_real_entries(const std::string& root, const std::string& folder, FolderNames& names) {
    NameMarks folders(names.folders);
    NameMarks files(names.files);
    const std::string path = root + (folder == "/" ? "" : folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (fd >= 0 && !dir)
        ::close(fd);
    while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
        const auto as_folder = folders.find(e->d_name);
        const auto as_file = files.find(e->d_name);
        if (!as_folder && !as_file)
            continue;
        unsigned char t = e->d_type;
        if (t == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            t = IFTODT(st.st_mode);
        }
        if (t == DT_DIR && as_folder)
            folders.mark(*as_folder);
        else if (t == DT_REG && as_file)
            files.mark(*as_file);
    }
    if (dir)
        ::closedir(dir);
    folders.keep_marked();
    files.keep_marked();
}

// The context's cancel hook: the library asks it as a call begins and, in the PTP driver,
// between the pieces of a file past its first megabyte (not while it lists a folder, nor
// while it waits on a phone that stopped answering); a raised abort signal ends the call with
// `GP_ERROR_CANCEL`.
GPContextFeedback cancel_when_aborted(GPContext*, void* data) {
    const auto* signal = static_cast<const std::shared_ptr<const AbortSignal>*>(data);
    return *signal && (*signal)->raised() ? GP_CONTEXT_FEEDBACK_CANCEL : GP_CONTEXT_FEEDBACK_OK;
}

// libgphoto2's words for a device's refusal of access (PTP's AccessDenied answer) as its
// sources spell them, and the text domain it translates its words in.
constexpr const char* kAccessDeniedText = "PTP Access Denied";
constexpr const char* kLibraryTextDomain = "libgphoto2-6";

// Whether words the library told its context say that the device denied access: its own
// English, or their translation into the language it speaks now (it translates through its own
// message catalogue, whose domain it has bound by the time a device answers).
bool says_access_denied(std::string_view text) {
    if (text.find(kAccessDeniedText) != std::string_view::npos)
        return true;
    const char* translated = ::dgettext(kLibraryTextDomain, kAccessDeniedText);
    return translated && *translated && std::strcmp(translated, kAccessDeniedText) != 0 &&
           text.find(translated) != std::string_view::npos;
}

// The context's error hook, called on the thread of the failing call: the library words there
// what its result code alone does not say, such as a refusal of access, which its code gives
// as a plain "error". Only that refusal is noted.
void note_context_error(GPContext*, const char* text, void* data) {
    if (text && says_access_denied(text))
        *static_cast<bool*>(data) = true;
}

class Handle final : public CameraHandle {
  public:
    Handle(Camera* camera, GPContext* context, std::optional<std::string> disk_root)
        : camera_(camera), context_(context), disk_root_(std::move(disk_root)) {
        gp_context_set_cancel_func(context_, &cancel_when_aborted, &abort_);
        gp_context_set_error_func(context_, &note_context_error, &denied_);
    }
    ~Handle() override {
        {
            std::lock_guard modules(libgphoto2_module_lock());
            gp_camera_exit(camera_, context_);
            gp_camera_unref(camera_);
        }
        gp_context_unref(context_);
    }

    void watch_abort(std::shared_ptr<const AbortSignal> signal) override {
        std::lock_guard lock(m_);
        denied_ = false;
        abort_ = std::move(signal);
    }

    GpResult<std::vector<StorageEntry>> storages() override {
        std::lock_guard lock(m_);
        denied_ = false;
        CameraStorageInformation* info = nullptr;
        int count = 0;
        const int r = gp_camera_get_storageinfo(camera_, &info, &count, context_);
        // A phone that will not list its storages is shown whole by the library as far as it
        // can (a PTP phone that refuses GetStorageIDs: its first storage only).
        if (r == GP_ERROR_NOT_SUPPORTED)
            return std::vector<StorageEntry>{StorageEntry{.base = "/", .stands_for_all = true}};
        if (r < GP_OK)
            return std::unexpected(explained(r));
        std::vector<StorageEntry> out;
        for (int i = 0; i < count; ++i) {
            const auto& s = info[i];
            StorageEntry e;
            e.base = (s.fields & GP_STORAGEINFO_BASE) ? text_field(s.basedir).value_or("/") : "/";
            if (s.fields & GP_STORAGEINFO_LABEL)
                e.label = text_field(s.label);
            if (s.fields & GP_STORAGEINFO_DESCRIPTION)
                e.description = text_field(s.description);
            if (s.fields & GP_STORAGEINFO_MAXCAPACITY)
                e.capacity = s.capacitykbytes * 1024;
            if (s.fields & GP_STORAGEINFO_FREESPACEKBYTES)
                e.free = s.freekbytes * 1024;
            if (s.fields & GP_STORAGEINFO_ACCESS)
                e.deletable = s.access != GP_STORAGEINFO_AC_READONLY;
            out.push_back(std::move(e));
        }
        std::free(info);
        return out;
    }

    GpResult<FolderNames> list(const std::string& folder) override {
        std::lock_guard lock(m_);
        denied_ = false;
        if (aborted())
            return std::unexpected(GP_ERROR_CANCEL);
        ActivityListening listening;
        FolderNames names;
        {
            NameList folders;
            if (const int r =
                    gp_camera_folder_list_folders(camera_, folder.c_str(), folders.list, context_);
                r < GP_OK)
                return std::unexpected(explained(r));
            names.folders = folders.names();
        }
        {
            // The list handed over is let go at once: the library keeps its own listing of
            // the folder besides, and a phone's camera folder holds tens of thousands of names.
            NameList files;
            if (const int r =
                    gp_camera_folder_list_files(camera_, folder.c_str(), files.list, context_);
                r < GP_OK)
                return std::unexpected(explained(r));
            names.files = files.names();
        }
        if (disk_root_)
            keep_real_entries(*disk_root_, folder, names);
        return names;
    }

    // The directory driver only stats here (nothing is opened), and callers ask only about
    // names that `list` let through.
    GpResult<FileEntry> file_info(const std::string& folder, const std::string& name) override {
        std::lock_guard lock(m_);
        denied_ = false;
        CameraFileInfo info{};
        if (const int r =
                gp_camera_file_get_info(camera_, folder.c_str(), name.c_str(), &info, context_);
            r < GP_OK)
            return std::unexpected(explained(r));
        FileEntry e;
        if (info.file.fields & GP_FILE_INFO_SIZE)
            e.size = info.file.size;
        if (info.file.fields & GP_FILE_INFO_MTIME)
            e.mtime = static_cast<std::int64_t>(info.file.mtime);
        if (info.file.fields & GP_FILE_INFO_TYPE)
            e.mime = text_field(info.file.type).value_or("");
        return e;
    }

    GpResult<std::size_t> read_part(const std::string& folder, const std::string& name,
                                    std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(m_);
        denied_ = false;
        if (aborted())
            return std::unexpected(GP_ERROR_CANCEL);
        if (!regular(folder, name))
            return std::unexpected(GP_ERROR_FILE_NOT_FOUND);
        std::uint64_t size = buffer.size();
        if (const int r = gp_camera_file_read(
                camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, offset,
                reinterpret_cast<char*>(buffer.data()), &size, context_);
            r < GP_OK)
            return std::unexpected(explained(r));
        return static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    }

    GpResult<void> read_all(const std::string& folder, const std::string& name, FileKind kind,
                            const ByteReceiver& receive) override {
        std::lock_guard lock(m_);
        denied_ = false;
        if (aborted())
            return std::unexpected(GP_ERROR_CANCEL);
        if (!regular(folder, name))
            return std::unexpected(GP_ERROR_FILE_NOT_FOUND);
        if (kind == FileKind::Preview)
            return read_preview(folder, name, receive);
        struct Sink {
            const ByteReceiver* receive;
        } sink{&receive};
        CameraFileHandler handler{};
        handler.size = [](void*, std::uint64_t* size) {
            *size = 0;
            return GP_OK;
        };
        handler.read = [](void*, unsigned char*, std::uint64_t* len) {
            *len = 0;
            return GP_OK;
        };
        handler.write = [](void* priv, unsigned char* data, std::uint64_t* len) {
            auto* s = static_cast<Sink*>(priv);
            return (*s->receive)(std::span<const std::uint8_t>(data, *len));
        };
        CameraFile* file = nullptr;
        if (const int r = gp_file_new_from_handler(&file, &handler, &sink); r < GP_OK)
            return std::unexpected(explained(r));
        const int r = gp_camera_file_get(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL,
                                         file, context_);
        gp_file_unref(file);
        if (r < GP_OK)
            return std::unexpected(explained(r));
        return {};
    }

    GpResult<void> delete_file(const std::string& folder, const std::string& name) override {
        std::lock_guard lock(m_);
        denied_ = false;
        if (aborted())
            return std::unexpected(GP_ERROR_CANCEL);
        if (const int r = gp_camera_file_delete(camera_, folder.c_str(), name.c_str(), context_);
            r < GP_OK)
            return std::unexpected(explained(r));
        return {};
    }

    // The directory driver's files are on the disk. For the others the library's listing is told
    // of the name again and the driver is asked for the file's information (the PTP driver
    // answers from its own memory of the phone's objects, with a plain error for one it does not
    // hold); a name the driver does not hold leaves the listing again.
    GpResult<bool> driver_holds(const std::string& folder, const std::string& name) override {
        std::lock_guard lock(m_);
        if (aborted())
            return std::unexpected(GP_ERROR_CANCEL);
        if (disk_root_)
            return disk_entry_is(*disk_root_, folder, name, S_IFREG);
        if (const int r = gp_filesystem_append(camera_->fs, folder.c_str(), name.c_str(), context_);
            r < GP_OK)
            return std::unexpected(r);
        CameraFileInfo info{};
        const int r =
            gp_camera_file_get_info(camera_, folder.c_str(), name.c_str(), &info, context_);
        if (r >= GP_OK)
            return true;
        gp_filesystem_delete_file_noop(camera_->fs, folder.c_str(), name.c_str(), context_);
        if (r == GP_ERROR || r == GP_ERROR_FILE_NOT_FOUND)
            return false;
        return std::unexpected(r);
    }

    GpResult<void> remove_folder(const std::string& parent, const std::string& name) override {
        std::lock_guard lock(m_);
        denied_ = false;
        if (const int r =
                gp_camera_folder_remove_dir(camera_, parent.c_str(), name.c_str(), context_);
            r < GP_OK)
            return std::unexpected(explained(r));
        return {};
    }

    void forget_listings() override {
        std::lock_guard lock(m_);
        denied_ = false;
        gp_filesystem_reset(camera_->fs);
    }

  private:
    // The failure `r` of the call just made: a plain "error" that the library explained to the
    // context as the device's refusal of access is that refusal.
    GpCode explained(int r) const { return r == GP_ERROR && denied_ ? gp::access_denied : r; }

    // A call not started yet when its operation was cancelled, stalled or the session began
    // to close never reaches the device.
    bool aborted() const { return abort_ && abort_->raised(); }

    bool regular(const std::string& folder, const std::string& name) const {
        return !disk_root_ || disk_entry_is(*disk_root_, folder, name, S_IFREG);
    }

    // Previews are small: read into memory, then handed over at once. libgphoto2 copies the
    // file's name into a 256-byte field of the preview and then gives it the extension of the
    // preview's type with an unchecked strcat (three letters): a longer name, which a phone
    // may report, overflows that field and the process is killed. Such a file has no preview.
    GpResult<void> read_preview(const std::string& folder, const std::string& name,
                                const ByteReceiver& receive) {
        if (name.size() > kLongestPreviewName)
            return std::unexpected(GP_ERROR_NOT_SUPPORTED);
        CameraFile* file = nullptr;
        if (const int r = gp_file_new(&file); r < GP_OK)
            return std::unexpected(explained(r));
        int r = gp_camera_file_get(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_PREVIEW,
                                   file, context_);
        if (r >= GP_OK) {
            const char* data = nullptr;
            unsigned long size = 0;
            r = gp_file_get_data_and_size(file, &data, &size);
            if (r >= GP_OK && data && size > 0)
                r = receive(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(data), size));
        }
        gp_file_unref(file);
        forget_preview(folder, name);
        if (r < GP_OK)
            return std::unexpected(explained(r));
        return {};
    }

    // The library keeps every preview it has read (with the EXIF block it may have taken it
    // from) beside its listing of the file, for as long as it holds the folder's listing: a
    // read through a phone's thousands of pictures would keep them all. Our callers keep what
    // they need of a preview, so the library's copy goes at once: the file leaves the library's
    // listing, and with it everything cached of it, and comes back as a fresh entry (which the
    // library takes for the file itself, without asking the device: the folder stays listed).
    // Should it not come back, the library lets go of its listings and lists the folder again
    // when next asked, rather than take the file for gone. Neither call waits for the device,
    // and neither is cancelled: a file taken out must come back.
    void forget_preview(const std::string& folder, const std::string& name) {
        if (gp_filesystem_delete_file_noop(camera_->fs, folder.c_str(), name.c_str(), nullptr) <
            GP_OK)
            return;
        if (gp_filesystem_append(camera_->fs, folder.c_str(), name.c_str(), nullptr) < GP_OK)
            gp_filesystem_reset(camera_->fs);
    }

    std::mutex m_;
    Camera* camera_;
    GPContext* context_;
    std::optional<std::string> disk_root_;
    std::shared_ptr<const AbortSignal> abort_;  // read by the context's cancel hook
    bool denied_ = false;  // set by the context's error hook during the call in progress
};

// Every camera driver's list of the models it knows: about 6.5 MB, read from the drivers in a
// tenth of a second. The caller holds the module lock.
GpResult<CameraAbilitiesList*> load_abilities() {
    CameraAbilitiesList* abilities = nullptr;
    if (const int r = gp_abilities_list_new(&abilities); r < GP_OK)
        return std::unexpected(r);
    GPContext* context = gp_context_new();
    const int r = gp_abilities_list_load(abilities, context);
    gp_context_unref(context);
    if (r < GP_OK || gp_abilities_list_count(abilities) <= 0) {
        gp_abilities_list_free(abilities);
        return std::unexpected(GP_ERROR_LIBRARY);
    }
    return abilities;
}

class Api final : public CameraApi {
  public:
    Api(CameraAbilitiesList* abilities, Libgphoto2Options options)
        : abilities_(abilities), options_(std::move(options)) {}
    ~Api() override {
        std::lock_guard modules(libgphoto2_module_lock());
        release_abilities();
    }

    GpResult<std::vector<DetectedCamera>> detect() override {
        std::vector<DetectedCamera> out;
        if (options_.usb) {
            PortList ports;
            NameList found;
            GPContext* context = gp_context_new();
            int r;
            {
                std::lock_guard modules(libgphoto2_module_lock());
                r = ensure_abilities();
                if (r >= GP_OK)
                    r = ports.load();
                if (r >= GP_OK)
                    r = gp_abilities_list_detect(abilities_, ports.list, found.list, context);
            }
            gp_context_unref(context);
            if (r < GP_OK)
                return std::unexpected(r);
            const int n = gp_list_count(found.list);
            for (int i = 0; i < n; ++i) {
                const char* model = nullptr;
                const char* port = nullptr;
                if (gp_list_get_name(found.list, i, &model) < GP_OK ||
                    gp_list_get_value(found.list, i, &port) < GP_OK || !model || !port)
                    continue;
                if (std::strncmp(port, "usb:", 4) != 0)
                    continue;
                DetectedCamera c{.model = model, .port = port};
                fill_usb_descriptor(c, options_.usb_root);
                if (!c.vendor_id)
                    fill_ids_from_abilities(c);
                out.push_back(std::move(c));
            }
        }
        for (const auto& folder : options_.directory_devices)
            out.push_back(DetectedCamera{.model = kDirectoryModel, .port = "disk:" + folder});
        return out;
    }

    GpResult<std::unique_ptr<CameraHandle>> open(const DetectedCamera& wanted) override {
        // Setting the port loads its driver and `gp_camera_init` the camera's: all of it under
        // the module lock, the port list's release included.
        std::lock_guard modules(libgphoto2_module_lock());
        CameraAbilities abilities{};
        PortList ports;
        if (const int r = ensure_abilities(); r < GP_OK)
            return std::unexpected(r);
        const int index = gp_abilities_list_lookup_model(abilities_, wanted.model.c_str());
        if (index < GP_OK)
            return std::unexpected(GP_ERROR_MODEL_NOT_FOUND);
        if (const int r = gp_abilities_list_get_abilities(abilities_, index, &abilities); r < GP_OK)
            return std::unexpected(r);
        if (const int r = ports.load(); r < GP_OK)
            return std::unexpected(r);
        const int port_index = gp_port_info_list_lookup_path(ports.list, wanted.port.c_str());
        if (port_index < GP_OK)
            return std::unexpected(port_index == GP_ERROR_UNKNOWN_PORT ? GP_ERROR_IO_USB_FIND
                                                                       : port_index);
        GPPortInfo port{};
        if (const int r = gp_port_info_list_get_info(ports.list, port_index, &port); r < GP_OK)
            return std::unexpected(r);

        Camera* camera = nullptr;
        if (const int r = gp_camera_new(&camera); r < GP_OK)
            return std::unexpected(r);
        GPContext* context = gp_context_new();
        int r = gp_camera_set_abilities(camera, abilities);
        if (r >= GP_OK)
            r = gp_camera_set_port_info(camera, port);
        if (r >= GP_OK)
            r = gp_camera_init(camera, context);
        if (r < GP_OK) {
            gp_camera_unref(camera);
            gp_context_unref(context);
            return std::unexpected(r);
        }
        // The phone is open: the list is not needed again until the next look for devices, and
        // a phone's catalogue is read next.
        release_abilities();
        std::optional<std::string> disk_root;
        if (wanted.port.starts_with("disk:"))
            disk_root = wanted.port.substr(5);
        return std::unique_ptr<CameraHandle>(
            std::make_unique<Handle>(camera, context, std::move(disk_root)));
    }

  private:
    // Where the port's descriptors could not be read, the USB ids the driver matched the
    // device by (its model's entry names them).
    void fill_ids_from_abilities(DetectedCamera& c) {
        std::lock_guard modules(libgphoto2_module_lock());
        CameraAbilities a{};
        if (ensure_abilities() < GP_OK)
            return;
        const int index = gp_abilities_list_lookup_model(abilities_, c.model.c_str());
        if (index < GP_OK || gp_abilities_list_get_abilities(abilities_, index, &a) < GP_OK ||
            a.usb_vendor <= 0 || a.usb_vendor > 0xFFFF || a.usb_product < 0 ||
            a.usb_product > 0xFFFF)
            return;
        c.vendor_id = static_cast<std::uint16_t>(a.usb_vendor);
        c.product_id = static_cast<std::uint16_t>(a.usb_product);
    }

    // Under the module lock: the list as loaded at start or read again after a release.
    int ensure_abilities() {
        if (abilities_)
            return GP_OK;
        auto loaded = load_abilities();
        if (!loaded)
            return loaded.error();
        abilities_ = *loaded;
        return GP_OK;
    }

    // Under the module lock.
    void release_abilities() {
        if (abilities_)
            gp_abilities_list_free(abilities_);
        abilities_ = nullptr;
    }

    // The abilities list is read under the module lock, which also guards it. Held only while
    // devices are looked for: a process that keeps a phone open for hours has no use for it.
    CameraAbilitiesList* abilities_;
    Libgphoto2Options options_;
};

}  // namespace

void ModuleLock::lock() {
    m_.lock();
    owner_.store(std::this_thread::get_id());
}

void ModuleLock::unlock() {
    owner_.store(std::thread::id());
    m_.unlock();
}

bool ModuleLock::held_by_this_thread() const {
    return owner_.load() == std::this_thread::get_id();
}

ModuleLock& libgphoto2_module_lock() {
    // One for the process: the module loader it guards is one for the process.
    static ModuleLock lock;
    return lock;
}

GpResult<std::shared_ptr<CameraApi>> make_libgphoto2_api(Libgphoto2Options options) {
    ActivityLog::instance();
    std::lock_guard modules(libgphoto2_module_lock());
    auto abilities = load_abilities();
    if (!abilities)
        return std::unexpected(abilities.error());
    return std::shared_ptr<CameraApi>(std::make_shared<Api>(*abilities, std::move(options)));
}

}  // namespace qvx::pd::gphoto
