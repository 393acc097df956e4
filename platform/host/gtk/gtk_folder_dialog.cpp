// The folder dialog: GtkFileChooserNative (the desktop's own dialog through its portal where
// there is one, GTK's otherwise), kept modal to the main window.
#include <fmt/format.h>

#include "platform/host/gtk/gtk_host_impl.hpp"

namespace qvx::host {

namespace {

struct DialogCall {
    GtkFileChooserNative* dialog;
    std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    std::optional<std::string> answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A local path as the file system's bytes; a choice without one (a remote location)
        // gives nothing.
        char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
        if (path) {
            answer = path;
            g_free(path);
        }
    }
    g_object_unref(call->dialog);
    call->done(std::move(answer));
}

// A desktop test's answer to the Nth dialog: the Nth line of the answers file, if any.
std::optional<std::string> test_answer(const std::string& file, std::size_t n) {
    gchar* text = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &text, &size, nullptr))
        return std::nullopt;
    const std::string all(text, size);
    g_free(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto end = all.find('\n', start);
        if (end == std::string::npos)
            return std::nullopt;
        start = end + 1;
    }
    const auto end = all.find('\n', start);
    if (end == std::string::npos)
        return std::nullopt;  // a line is whole only once its end is written
    std::string line = all.substr(start, end - start);
    if (line.empty())
        return std::nullopt;
    return line;
}

}  // namespace

void run_folder_dialog_on_loop(GtkHost::Impl& impl, const FolderDialog& dialog,
                               std::function<void(std::optional<std::string>)> done) {
    if (impl.config.automation && !impl.config.folder_dialog_answers.empty()) {
        // Under a WebDriver test the dialog is answered at this seam: the page gets the path
        // through the same reply as a user's choice.
        auto answer = test_answer(impl.config.folder_dialog_answers, impl.dialogs_answered++);
        impl.warn(fmt::format("folder dialog \"{}\" answered by the test run: {}",
                              dialog.title.value_or(""), answer.value_or("(cancelled)")));
        done(std::move(answer));
        return;
    }
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(dialog.title ? dialog.title->c_str() : nullptr,
                                    impl.window ? GTK_WINDOW(impl.window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (dialog.default_path)
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), dialog.default_path->c_str());
    auto* call = new DialogCall{native, std::move(done)};
    g_signal_connect(native, "response", G_CALLBACK(on_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace qvx::host
