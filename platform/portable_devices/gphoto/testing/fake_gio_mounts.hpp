// A volume monitor of our own, plugged into GIO's own extension point, so that tests of the
// desktop mounts over GIO see phone mounts the desktop holds without a desktop: each mount has
// a root URI, a name and a volume that names its USB device node, and unmounts asynchronously,
// its answer coming on the main context of the thread that asked, as a real monitor's does.
//
// One per process (GIO's monitors are); `install` it before a test uses it. Its state may be
// read and set from any thread.
#pragma once

#include <gio/gio.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable_devices/gphoto/desktop_mounts.hpp"

namespace qvx::pd::gphoto::testing {

class FakeGioDesktop {
  public:
    static FakeGioDesktop& instance() {
        static FakeGioDesktop desktop;
        return desktop;
    }

    // Adds the monitor to GIO's volume monitors (once per process).
    void install() {
        static const bool installed = [] {
            g_io_extension_point_register(G_VOLUME_MONITOR_EXTENSION_POINT_NAME);
            g_io_extension_point_implement(G_VOLUME_MONITOR_EXTENSION_POINT_NAME, monitor_type(),
                                           "qvx-test-monitor", 0);
            return true;
        }();
        (void)installed;
    }

    // The mounts it shows from now on, and what an accepted unmount does before it answers.
    void reset(std::vector<DesktopMount> mounts, std::function<void()> on_unmount) {
        std::lock_guard lock(m_);
        mounts_ = std::move(mounts);
        on_unmount_ = std::move(on_unmount);
        unmounted_.clear();
        unmounted_on_ = {};
    }
    // The mounts released so far, and the thread the last release was asked on.
    std::vector<DesktopMount> unmounted() const {
        std::lock_guard lock(m_);
        return unmounted_;
    }
    std::thread::id unmounted_on() const {
        std::lock_guard lock(m_);
        return unmounted_on_;
    }

  private:
    struct Volume {
        GObject parent;
        char* device;
    };
    struct Mount {
        GObject parent;
        DesktopMount* mount;
    };

    static void volume_finalize(GObject* object) {
        g_free(reinterpret_cast<Volume*>(object)->device);
        G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
    }
    static GType volume_type() {
        static const GType type = [] {
            const GType t = g_type_register_static_simple(
                G_TYPE_OBJECT, "QvxTestVolume", sizeof(GObjectClass),
                [](gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = volume_finalize; },
                sizeof(Volume), nullptr, GTypeFlags(0));
            static const GInterfaceInfo volume = {
                [](gpointer iface, gpointer) {
                    static_cast<GVolumeIface*>(iface)->get_identifier = [](GVolume* v,
                                                                           const char* kind) {
                        const char* device = reinterpret_cast<Volume*>(v)->device;
                        return std::strcmp(kind, G_VOLUME_IDENTIFIER_KIND_UNIX_DEVICE) == 0 &&
                                       device && *device
                                   ? g_strdup(device)
                                   : static_cast<char*>(nullptr);
                    };
                },
                nullptr, nullptr};
            g_type_add_interface_static(t, G_TYPE_VOLUME, &volume);
            return t;
        }();
        return type;
    }

    static void mount_finalize(GObject* object) {
        delete reinterpret_cast<Mount*>(object)->mount;
        G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
    }
    static const DesktopMount& of(GMount* m) { return *reinterpret_cast<Mount*>(m)->mount; }
    static void mount_iface_init(gpointer iface, gpointer) {
        auto* i = static_cast<GMountIface*>(iface);
        i->get_root = [](GMount* m) { return g_file_new_for_uri(of(m).uri.c_str()); };
        i->get_name = [](GMount* m) { return g_strdup(of(m).name.c_str()); };
        i->get_volume = [](GMount* m) {
            auto* v = static_cast<Volume*>(g_object_new(volume_type(), nullptr));
            v->device = g_strdup(of(m).unix_device.c_str());
            return G_VOLUME(v);
        };
        i->unmount_with_operation = [](GMount* m, GMountUnmountFlags, GMountOperation*,
                                       GCancellable* cancellable, GAsyncReadyCallback callback,
                                       gpointer data) {
            instance().unmounting(of(m));
            // The answer comes later, on the loop of the thread that asked.
            GTask* task = g_task_new(m, cancellable, callback, data);
            g_idle_add(
                [](gpointer t) -> gboolean {
                    auto* answer = static_cast<GTask*>(t);
                    instance().unmounted(of(G_MOUNT(g_task_get_source_object(answer))));
                    g_task_return_boolean(answer, TRUE);
                    g_object_unref(answer);
                    return G_SOURCE_REMOVE;
                },
                task);
        };
        i->unmount_with_operation_finish = [](GMount*, GAsyncResult* result, GError** error) {
            return g_task_propagate_boolean(G_TASK(result), error);
        };
    }
    static GType mount_type() {
        static const GType type = [] {
            const GType t = g_type_register_static_simple(
                G_TYPE_OBJECT, "QvxTestMount", sizeof(GObjectClass),
                [](gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = mount_finalize; },
                sizeof(Mount), nullptr, GTypeFlags(0));
            static const GInterfaceInfo mount = {mount_iface_init, nullptr, nullptr};
            g_type_add_interface_static(t, G_TYPE_MOUNT, &mount);
            return t;
        }();
        return type;
    }

    static GType monitor_type() {
        static const GType type = g_type_register_static_simple(
            G_TYPE_VOLUME_MONITOR, "QvxTestVolumeMonitor", sizeof(GVolumeMonitorClass),
            [](gpointer klass, gpointer) {
                auto* c = static_cast<GVolumeMonitorClass*>(klass);
                c->is_supported = [] { return gboolean(TRUE); };
                c->get_connected_drives = [](GVolumeMonitor*) {
                    return static_cast<GList*>(nullptr);
                };
                c->get_volumes = [](GVolumeMonitor*) { return static_cast<GList*>(nullptr); };
                c->get_mounts = [](GVolumeMonitor*) { return instance().mount_list(); };
            },
            sizeof(GVolumeMonitor), nullptr, GTypeFlags(0));
        return type;
    }

    GList* mount_list() {
        std::lock_guard lock(m_);
        GList* out = nullptr;
        for (const auto& mount : mounts_) {
            auto* m = static_cast<Mount*>(g_object_new(mount_type(), nullptr));
            m->mount = new DesktopMount(mount);
            out = g_list_append(out, m);
        }
        return out;
    }
    void unmounting(const DesktopMount& mount) {
        std::lock_guard lock(m_);
        unmounted_.push_back(mount);
        unmounted_on_ = std::this_thread::get_id();
    }
    void unmounted(const DesktopMount& mount) {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_);
            std::erase(mounts_, mount);
            hook = on_unmount_;
        }
        if (hook)
            hook();
    }

    mutable std::mutex m_;
    std::vector<DesktopMount> mounts_;
    std::function<void()> on_unmount_;
    std::vector<DesktopMount> unmounted_;
    std::thread::id unmounted_on_;
};

}  // namespace qvx::pd::gphoto::testing
