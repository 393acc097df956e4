/*
 * Turns paths into file URIs and hands them to the desktop. Opening goes straight to the default
 * program for the URI; revealing first asks the file manager over the session bus and falls back
 * to launching the parent folder.
 */
#include "platform/host/gtk/gio_opener.hpp"

#include <gio/gio.h>

#include <filesystem>

#include "platform/host/gtk/script_engine_env.hpp"

namespace qvx::host {

namespace {

std::string uri_of(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

Status launch_uri(const std::string& uri) {
    GAppLaunchContext* context = g_app_launch_context_new();
    // Applied to the context before the launch, since the started program gets its environment
    // from it.
    leave_out_engine_options(context);
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
        std::string text = error ? error->message : "cannot open " + uri;
        if (error)
            g_error_free(error);
        return std::unexpected(text);
    }
    return {};
}

// False means only that this way did not work; the errors are not collected because the caller
// then tries another.
bool show_in_file_manager(const std::string& uri) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    // The "^as" format reads a string array up to its null end, so the closing nullptr is
    // required.
    const char* uris[] = {uri.c_str(), nullptr};
    // The wait is limited to 3000 milliseconds, after which the null reply leads to the fallback.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

Status gio_open_path(const std::string& path) {
    return launch_uri(uri_of(path));
}

Status gio_reveal_path(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec)
        absolute = path;
    if (show_in_file_manager(uri_of(absolute.string())))
        return {};
    const auto parent = absolute.parent_path();
    // For /home/a/x.txt this opens /home/a, without the item selected.
    return launch_uri(uri_of(parent.empty() ? absolute.string() : parent.string()));
}

}  // namespace qvx::host
