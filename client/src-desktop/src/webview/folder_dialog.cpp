/*
 * Opens GTK's native file choosers and reports the user's choice through a callback. Both public
 * functions build a dialog with new_dialog and hand it to show, which returns at once. on_response
 * runs later from the main loop, turns the response into a path, an error or neither, and releases
 * what the other two allocated.
 */
#include "webview/folder_dialog.hpp"

#include <gtk/gtk.h>

#include "webview/gobject_ptr.hpp"
#include "webview/window.hpp"

namespace quill::desktop {

namespace {

using Done = std::function<void(std::optional<std::string>, std::string)>;

// Takes over the callback that show allocated, and frees it on return, so it may run only once per
// dialog. A cancel leaves both the folder and the error empty, and so does an accept for which GTK
// has no local path.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> folder;
  std::string error;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) {
      // File names on Linux are plain bytes and need not be UTF-8, so this is checked before the
      // path is passed on as text.
      if (g_utf8_validate(path.get(), -1, nullptr) == TRUE) {
        folder = std::string(path.get());
      } else {
        error = "path contains invalid UTF-8 characters";
      }
    }
  }
  // Gives up the reference that gtk_file_chooser_native_new returned. The path has been copied by
  // now, so the callback does not depend on the dialog.
  g_object_unref(dialog);
  (*done)(std::move(folder), std::move(error));
}

// A chooser over `parent`, titled by what it chooses, that opens in `start` when that is a
// folder and else in the home folder. Without a folder of its own GTK opens on its "Recent"
// list, where a typed path leads nowhere.
GtkFileChooserNative* new_dialog(Window& parent, GtkFileChooserAction action,
                                 const std::string& title,
                                 const std::optional<std::string>& start) {
  // For a widget that is in no window, GTK returns the topmost widget it finds, perhaps the widget
  // itself; hence the type check before the cast below.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(parent.web_view()));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, action, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The order matters: start is dereferenced only once it is known to hold a value.
  const bool start_there =
      start && !start->empty() && g_file_test(start->c_str(), G_FILE_TEST_IS_DIR) == TRUE;
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                      start_there ? start->c_str() : g_get_home_dir());
  return dialog;
}

// The dialog and the heap copy of done now belong to on_response. The signal is connected before
// the dialog is shown, so no response can be missed.
void show(GtkFileChooserNative* dialog, Done done) {
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// "png" as the pattern "*.[pP][nN][gG]": the chooser's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    // Digits and other characters without case stay as they are: "mp3" becomes "*.[mM][pP]3".
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += std::string("[") + lower + upper + "]";
    }
  }
  return pattern;
}

}  // namespace

// An empty title is treated like a missing one.
void choose_folder(Window& parent, const std::optional<std::string>& title,
                   const std::optional<std::string>& start, Done done) {
  show(new_dialog(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                  title && !title->empty() ? *title : "Select Folder", start),
       std::move(done));
}

void choose_file(Window& parent, const std::string& filter_name,
                 const std::vector<std::string>& extensions, Done done) {
  GtkFileChooserNative* dialog =
      new_dialog(parent, GTK_FILE_CHOOSER_ACTION_OPEN, filter_name, std::nullopt);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name.c_str());
  for (const std::string& extension : extensions) {
    gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
  }
  // The chooser takes the filter's floating reference.
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  show(dialog, std::move(done));
}

}  // namespace quill::desktop
