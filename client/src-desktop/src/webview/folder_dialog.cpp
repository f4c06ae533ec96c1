#include "webview/folder_dialog.hpp"

#include <gtk/gtk.h>

#include "webview/gobject_ptr.hpp"
#include "webview/window.hpp"

namespace quill::desktop {

namespace {

using Done = std::function<void(std::optional<std::string>, std::string)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> folder;
  std::string error;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) {
      if (g_utf8_validate(path.get(), -1, nullptr) == TRUE) {
        folder = std::string(path.get());
      } else {
        error = "path contains invalid UTF-8 characters";
      }
    }
  }
  g_object_unref(dialog);
  (*done)(std::move(folder), std::move(error));
}

}  // namespace

void choose_folder(Window& parent, Done done) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(parent.web_view()));
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quill::desktop
