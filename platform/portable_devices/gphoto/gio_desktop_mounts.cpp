// The desktop mounts over GIO. GLib's volume monitor belongs to the main thread: every call to
// it is posted to the default main context (which the desktop host's main loop iterates) and
// the caller waits, for a bounded time, for its answer there. The unmount's completion also
// arrives on that loop. When nothing iterates the default context (the headless and test
// hosts), the wait runs out, nothing is listed and nothing released; a late run of a posted
// call finds its caller gone and does nothing.
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

#include "platform/portable_devices/gphoto/desktop_mounts.hpp"

namespace qvx::pd::gphoto {
namespace {

// What one posted call shares with its caller; the caller may have stopped waiting.
template <typename T>
struct Posted {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    T value{};

    void finish(T v) {
        std::lock_guard lock(m);
        value = std::move(v);
        done = true;
        cv.notify_all();
    }
};

// Runs `body` on the default main context and waits up to `wait` for it to call `finish`
// (which it may do later, from a callback of that loop); the value, or none in time.
template <typename T, typename Body>
std::optional<T> on_main_loop(std::chrono::milliseconds wait, Body body) {
    struct Call {
        std::shared_ptr<Posted<T>> posted;
        Body body;
    };
    auto posted = std::make_shared<Posted<T>>();
    auto* call = new Call{posted, std::move(body)};
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            bool abandoned;
            {
                std::lock_guard lock(c->posted->m);
                abandoned = c->posted->abandoned;
            }
            if (!abandoned)
                c->body(c->posted);
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    std::unique_lock lock(posted->m);
    if (!posted->cv.wait_for(lock, wait, [&] { return posted->done; })) {
        posted->abandoned = true;
        return std::nullopt;
    }
    return std::move(posted->value);
}

std::string volume_device(GMount* mount) {
    std::string out;
    GVolume* volume = g_mount_get_volume(mount);
    if (!volume)
        return out;
    if (char* dev = g_volume_get_identifier(volume, G_VOLUME_IDENTIFIER_KIND_UNIX_DEVICE)) {
        out = dev;
        g_free(dev);
    }
    g_object_unref(volume);
    return out;
}

// Calls `f` for every mount of the volume monitor until it answers true. Main thread only.
template <typename F>
void each_mount(F&& f) {
    GVolumeMonitor* monitor = g_volume_monitor_get();
    if (!monitor)
        return;
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    for (GList* l = mounts; l; l = l->next) {
        auto* mount = G_MOUNT(l->data);
        GFile* root = g_mount_get_root(mount);
        char* uri = root ? g_file_get_uri(root) : nullptr;
        char* name = g_mount_get_name(mount);
        const bool stop =
            f(mount, DesktopMount{name ? name : "", uri ? uri : "", volume_device(mount)});
        g_free(name);
        g_free(uri);
        if (root)
            g_object_unref(root);
        if (stop)
            break;
    }
    g_list_free_full(mounts, g_object_unref);
    g_object_unref(monitor);
}

class GioDesktopMounts final : public DesktopMounts {
  public:
    explicit GioDesktopMounts(std::chrono::milliseconds wait) : wait_(wait) {}

    std::vector<DesktopMount> list() override {
        using List = std::vector<DesktopMount>;
        return on_main_loop<List>(wait_,
                                  [](const std::shared_ptr<Posted<List>>& posted) {
                                      List out;
                                      each_mount([&](GMount*, DesktopMount m) {
                                          out.push_back(std::move(m));
                                          return false;
                                      });
                                      posted->finish(std::move(out));
                                  })
            .value_or(List{});
    }

    bool unmount(const DesktopMount& wanted) override {
        return on_main_loop<bool>(
                   wait_,
                   [wanted](const std::shared_ptr<Posted<bool>>& posted) {
                       GMount* found = nullptr;
                       each_mount([&](GMount* mount, const DesktopMount& m) {
                           // Twins without a serial share a name; the device differs.
                           if (m.uri != wanted.uri || m.unix_device != wanted.unix_device)
                               return false;
                           found = G_MOUNT(g_object_ref(mount));
                           return true;
                       });
                       if (!found) {
                           posted->finish(false);
                           return;
                       }
                       // The answer comes on this loop; the holder keeps the shared
                       // state alive.
                       auto* holder = new std::shared_ptr<Posted<bool>>(posted);
                       g_mount_unmount_with_operation(
                           found, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr,
                           [](GObject* source, GAsyncResult* result, gpointer data) {
                               auto* h = static_cast<std::shared_ptr<Posted<bool>>*>(data);
                               const bool ok = g_mount_unmount_with_operation_finish(
                                   G_MOUNT(source), result, nullptr);
                               (*h)->finish(ok);
                               delete h;
                           },
                           holder);
                       g_object_unref(found);
                   })
            .value_or(false);
    }

  private:
    std::chrono::milliseconds wait_;
};

}  // namespace

std::shared_ptr<DesktopMounts> gio_desktop_mounts(std::chrono::milliseconds wait) {
    return std::make_shared<GioDesktopMounts>(wait);
}

}  // namespace qvx::pd::gphoto
