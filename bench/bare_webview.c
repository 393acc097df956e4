/* The idle peer of the desktop program: a bare GTK window of the program's size holding one
 * WebKitGTK web view with a small static page, nothing else (no timers, no scripts). What it
 * costs at rest is what any WebKitGTK window costs on this machine; the idle benchmark puts the
 * program's own idle CPU beside it.
 *
 * Usage: bare_webview   (runs until it is killed) */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"font-family:sans-serif\"><h1>Idle</h1><p>A bare web view.</p></body></html>";

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
