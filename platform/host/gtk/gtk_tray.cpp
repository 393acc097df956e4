// The tray icon (Ayatana AppIndicator, which falls back to the old status icon on desktops
// without the indicator service), the notifications (libnotify) and the application's icon.
// Without a session bus or a tray host both fail quietly: the indicator simply does not show,
// and a notification that cannot be shown is a returned text.
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/host/gtk/gtk_host_impl.hpp"

namespace qvx::host {

namespace {

// Names both the PNG file written to the icon folder and the icon the indicator looks up there, so
// the two have to agree.
constexpr const char* kTrayIconName = "quonderavelix-tray";

// What a menu item's handler needs: a borrowed `impl`, which must outlive the menu, and its own
// copy of the id, since the TraySpec may be gone by the time of a click.
struct MenuItemData {
    GtkHost::Impl* impl;
    std::string id;
};

void on_menu_item(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<MenuItemData*>(data);
    auto callbacks = item->impl->callbacks_copy();
    if (callbacks.on_tray_menu)
        callbacks.on_tray_menu(item->id);
}

// GLib calls this when the signal's closure is released, not after a click, as an item can be
// clicked again.
void free_item_data(gpointer data, GClosure*) {
    delete static_cast<MenuItemData*>(data);
}

void on_notification_default(NotifyNotification*, char*, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    auto callbacks = impl->callbacks_copy();
    // A click on the notification is the action "tap", whatever the desktop calls it.
    if (callbacks.on_notification_action)
        callbacks.on_notification_action("tap");
}

// Drops the reference that show_notification_on_loop kept from creating the notification.
void on_notification_closed(NotifyNotification* notification, gpointer) {
    g_object_unref(notification);
}

}  // namespace

// Decodes the first file named /assets/icon.png and hands the caller a reference it must release;
// a later file of that name is not tried even when this one fails.
std::expected<GdkPixbuf*, std::string> make_app_icon(std::span<const UiFile> files) {
    for (const auto& file : files) {
        if (file.path != "/assets/icon.png")
            continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        GdkPixbuf* pixbuf = nullptr;
        if (gdk_pixbuf_loader_write(loader, file.bytes.data(), file.bytes.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error)) {
            pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
            // The loader owns the pixbuf it returns, so a reference of our own is taken before the
            // loader is released.
            if (pixbuf)
                g_object_ref(pixbuf);
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
        if (pixbuf)
            return pixbuf;
        std::string cause = error && error->message ? error->message : "the image is empty";
        if (error)
            g_error_free(error);
        return std::unexpected(std::move(cause));
    }
    return std::unexpected(std::string("the application has no icon image"));
}

Status create_tray_on_loop(GtkHost::Impl& impl, const TraySpec& spec) {
    if (impl.indicator)
        return std::unexpected(std::string("the tray icon exists already"));

    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : spec.menu) {
        // An empty id makes a separator, whose text is ignored and which gets no handler.
        GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new()
                                            : gtk_menu_item_new_with_label(item.text.c_str());
        if (!item.id.empty())
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_item),
                                  new MenuItemData{&impl, item.id}, free_item_data,
                                  GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
    }

    // The indicator takes its picture from an icon file; write ours where it can find it.
    std::string icon_name = "image-x-generic";
    // Without an icon, a folder or a successful save, the tray keeps the generic theme icon; none
    // of these stops its creation.
    if (impl.icon && !impl.config.icon_folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(impl.config.icon_folder, ec);
        const auto file =
            std::filesystem::path(impl.config.icon_folder) / (std::string(kTrayIconName) + ".png");
        if (!ec && gdk_pixbuf_save(impl.icon, file.c_str(), "png", nullptr, nullptr))
            icon_name = kTrayIconName;
    }
    // The tray's own id is appended to the application's if it has one: "app" and "main" give
    // "app-main". The joined temporary lives until the call ends, so its c_str() stays valid
    // throughout.
    AppIndicator* indicator = app_indicator_new(
        spec.id.empty() ? impl.config.app_id.c_str() : (impl.config.app_id + "-" + spec.id).c_str(),
        icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) {
        gtk_widget_destroy(menu);
        return std::unexpected(std::string("the tray icon could not be created"));
    }
    if (icon_name == kTrayIconName)
        app_indicator_set_icon_theme_path(indicator, impl.config.icon_folder.c_str());
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    impl.indicator = G_OBJECT(indicator);
    impl.tray_menu = menu;
    return {};
}

Status show_notification_on_loop(GtkHost::Impl& impl, const std::string& title,
                                 const std::string& body) {
    // The library is initialised with the first notification; a failure leaves the flag unset, so
    // the next one tries again.
    if (!impl.notify_ready) {
        if (!notify_init(impl.config.app_name.c_str()))
            return std::unexpected(std::string("the notification service is not available"));
        impl.notify_ready = true;
    }
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (impl.icon)
        notify_notification_set_image_from_pixbuf(notification, impl.icon);
    // "default" is the key desktops use for a click on the notification itself. `impl` is passed
    // without a free function, so it has to outlive the notification.
    notify_notification_add_action(notification, "default", impl.config.app_name.c_str(),
                                   on_notification_default, &impl, nullptr);
    // The notification stays referenced until it is closed, so that its click still arrives.
    g_signal_connect(notification, "closed", G_CALLBACK(on_notification_closed), nullptr);
    GError* error = nullptr;
    // A notification that was not shown gets no "closed" signal to release it, so the reference is
    // dropped here.
    if (!notify_notification_show(notification, &error)) {
        std::string text = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        g_object_unref(notification);
        return std::unexpected(text);
    }
    return {};
}

}  // namespace qvx::host
