/*
 * Shows the start-up error in a blocking GTK dialog, initialising GTK itself and returning
 * silently if that fails.
 */
#include "platform/host/gtk/start_failure_dialog.hpp"

#include <gtk/gtk.h>

namespace qvx::host {

void show_start_failure(const std::string& title, const std::string& text) {
    if (!gtk_init_check(nullptr, nullptr))
        return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // The dialog's own loop has ended; handling the queued events here lets its window leave the
    // screen before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration();
}

}  // namespace qvx::host
