// The desktop mounts over GIO. The monitor is taken with no context of ours pushed, so that,
// when this is its first use, it stays bound to the application's main loop; only the
// asynchronous unmount runs on a private context pushed as this thread's default, and
// completes here without the application's loop.
#include <gio/gio.h>

#include "platform/portable_devices/gphoto/desktop_mounts.hpp"

namespace qvx::pd::gphoto {
namespace {

struct ContextScope {
    GMainContext* context = g_main_context_new();
    ContextScope() { g_main_context_push_thread_default(context); }
    ~ContextScope() {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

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
        const bool stop = f(mount, DesktopMount{name ? name : "", uri ? uri : ""});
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

struct UnmountWait {
    bool done = false;
    bool ok = false;
};

class GioDesktopMounts final : public DesktopMounts {
  public:
    std::vector<DesktopMount> list() override {
        std::vector<DesktopMount> out;
        each_mount([&](GMount*, DesktopMount m) {
            out.push_back(std::move(m));
            return false;
        });
        return out;
    }

    bool unmount(const DesktopMount& wanted) override {
        GMount* found = nullptr;
        each_mount([&](GMount* mount, const DesktopMount& m) {
            if (m.uri != wanted.uri)
                return false;
            found = G_MOUNT(g_object_ref(mount));
            return true;
        });
        if (!found)
            return false;
        ContextScope scope;
        UnmountWait wait;
        g_mount_unmount_with_operation(
            found, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* w = static_cast<UnmountWait*>(data);
                w->ok = g_mount_unmount_with_operation_finish(G_MOUNT(source), result, nullptr);
                w->done = true;
            },
            &wait);
        while (!wait.done)
            g_main_context_iteration(scope.context, TRUE);
        g_object_unref(found);
        return wait.ok;
    }
};

}  // namespace

std::shared_ptr<DesktopMounts> gio_desktop_mounts() {
    return std::make_shared<GioDesktopMounts>();
}

}  // namespace qvx::pd::gphoto
