// A GTK module for the desktop end-to-end tests, loaded into the real program through
// GTK_MODULES: it lets a test look at the program's windows and run scripts in their pages, so
// that the tests see what a user sees without the program carrying a test hook of its own.
//
// It listens on the Unix socket named by QUILL_PAGE_PROBE_SOCKET. One request per line, its
// fields separated by tabs, every argument Base64; one JSON answer per line, {"ok":true,
// "value":...} or {"ok":false,"error":"..."}:
//   windows                     the windows with a page: [{"role","title","uri","visible",
//                               "hidden_at_load"}]; hidden_at_load tells whether the window was
//                               hidden when its first page had loaded (null before that)
//   eval <role> <body>          runs <body> as an async function in the page of the window whose
//                               role is <role> (the shell's window label); its result as the
//                               page writes it with JSON.stringify (null for undefined)
//   choose_folder <path>        answers the open folder dialog with <path>, once the dialog shows
//                               its first folder (else a failure, to be asked again)
//   choose_file <path>          the same for the open file dialog and the file <path>
//   chooser                     the open file dialog's title and the folder it shows
//   load <uri>                  loads <uri> in a page of the probe's own (same web context as
//                               the program's windows): {"status","body"}
// Everything runs on the GTK main loop.
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kHiddenAtLoad = "quill-probe-hidden-at-load";

JSCContext* json_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

std::string json_string(const std::string& text) {
  JSCValue* value = jsc_value_new_string(json_context(), text.c_str());
  char* json = jsc_value_to_json(value, 0);
  std::string out = json != nullptr ? json : "null";
  g_free(json);
  g_object_unref(value);
  return out;
}

std::string ok(const std::string& value_json) {
  return "{\"ok\":true,\"value\":" + value_json + "}";
}

std::string failure(const std::string& error) {
  return "{\"ok\":false,\"error\":" + json_string(error) + "}";
}

std::string decode(const std::string& base64) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

WebKitWebView* view_of(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Records, once per page view, whether its window was hidden when the first page had loaded.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_object_get_data(G_OBJECT(view), kHiddenAtLoad)) return;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const bool hidden = !GTK_IS_WINDOW(toplevel) || gtk_widget_get_visible(toplevel) == FALSE;
  g_object_set_data(G_OBJECT(view), kHiddenAtLoad, GINT_TO_POINTER(hidden ? 1 : 2));
}

// Follows the loads of every new window's page; windows are looked for every 10 ms, well
// before a page can have loaded.
gboolean watch_new_windows(gpointer) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    WebKitWebView* view = view_of(GTK_WINDOW(item->data));
    if (view == nullptr || g_object_get_data(G_OBJECT(view), "quill-probe-watched")) continue;
    g_object_set_data(G_OBJECT(view), "quill-probe-watched", GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
  }
  g_list_free(toplevels);
  return G_SOURCE_CONTINUE;
}

std::string list_windows() {
  std::string out = "[";
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    WebKitWebView* view = view_of(window);
    if (view == nullptr) continue;
    const char* role = gtk_window_get_role(window);
    const char* title = gtk_window_get_title(window);
    const char* uri = webkit_web_view_get_uri(view);
    const int hidden = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kHiddenAtLoad));
    if (out.size() > 1) out += ",";
    out += "{\"role\":" + json_string(role != nullptr ? role : "") +
           ",\"title\":" + json_string(title != nullptr ? title : "") +
           ",\"uri\":" + json_string(uri != nullptr ? uri : "") +
           ",\"visible\":" + (gtk_widget_get_visible(GTK_WIDGET(window)) ? "true" : "false") +
           ",\"hidden_at_load\":" +
           (hidden == 0   ? "null"
            : hidden == 1 ? "true"
                          : "false") +
           "}";
  }
  g_list_free(toplevels);
  return out + "]";
}

WebKitWebView* view_with_role(const std::string& role) {
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* window_role = gtk_window_get_role(window);
    if (window_role != nullptr && role == window_role) found = view_of(window);
  }
  g_list_free(toplevels);
  return found;
}

// One client connection: reads a line, answers it, reads the next.
struct Connection {
  GSocketConnection* socket = nullptr;
  GDataInputStream* in = nullptr;
  ~Connection() {
    g_clear_object(&in);
    g_clear_object(&socket);
  }
};

void read_next(Connection* connection);

void answer(Connection* connection, const std::string& text) {
  const std::string line = text + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection->socket));
  if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr)) {
    delete connection;
    return;
  }
  read_next(connection);
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    const std::string message = error != nullptr ? error->message : "the script failed";
    g_clear_error(&error);
    answer(connection, failure(message));
    return;
  }
  // The page wrote its result as JSON text itself, so key order stays as the page has it.
  char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string text = json != nullptr ? json : "null";
  g_free(json);
  g_object_unref(value);
  answer(connection, ok(text));
}

void run_eval(Connection* connection, const std::string& role, const std::string& body) {
  WebKitWebView* view = view_with_role(role);
  if (view == nullptr) {
    answer(connection, failure("no window with the role " + role));
    return;
  }
  const std::string wrapped =
      "const result = await (async () => {" + body + "\n})(); return JSON.stringify(result);";
  webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, &on_eval_done, connection);
}

GtkWidget* open_chooser() {
  GtkWidget* dialog = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER(item->data) && GTK_IS_DIALOG(item->data) &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      dialog = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return dialog;
}

// Whether the path bar of `dialog` shows the folder the dialog is in, every icon of it drawn.
// A person answers the chooser only once it shows where it is; GTK itself aborts when the folder
// changes while the path bar is still being built from the first one (its icon lookups then
// finish on buttons already gone).
struct PathBarScan {
  std::string name;
  bool found = false;
  bool icon_missing = false;
};

void scan_path_bar(GtkWidget* widget, gpointer data) {
  auto* scan = static_cast<PathBarScan*>(data);
  if (gtk_widget_get_visible(widget) == FALSE) return;
  if (GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_EMPTY) {
    scan->icon_missing = true;
  }
  if (GTK_IS_LABEL(widget) && scan->name == gtk_label_get_text(GTK_LABEL(widget))) {
    scan->found = true;
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), &scan_path_bar, data);
}

GtkWidget* find_widget(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
    found = find_widget(GTK_WIDGET(item->data), type);
  }
  g_list_free(children);
  return found;
}

bool settled(GtkWidget* dialog) {
  if (gtk_widget_get_mapped(dialog) == FALSE) return false;
  const GType path_bar_type = g_type_from_name("GtkPathBar");
  GtkWidget* path_bar = path_bar_type != 0 ? find_widget(dialog, path_bar_type) : nullptr;
  char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  if (path_bar == nullptr || folder == nullptr) {
    g_free(folder);
    return false;
  }
  char* name = g_filename_display_basename(folder);
  PathBarScan scan;
  scan.name = name;
  // The root folder's button shows only an icon.
  scan.found = std::string(folder) == "/";
  g_free(name);
  g_free(folder);
  gtk_container_forall(GTK_CONTAINER(path_bar), &scan_path_bar, &scan);
  return scan.found && !scan.icon_missing;
}

// The open chooser once it is shown and settled; null (with a failure answered) before that.
GtkWidget* settled_chooser(Connection* connection) {
  GtkWidget* dialog = open_chooser();
  if (dialog == nullptr) {
    answer(connection, failure("no file dialog is open"));
  } else if (!settled(dialog)) {
    answer(connection, failure("the file dialog is still showing its first folder"));
    dialog = nullptr;
  }
  return dialog;
}

// Accepts the chooser once it names `path` as its choice and shows the folder it moved to; the
// chooser moves there on a later turn of the loop.
void accept_when_chosen(Connection* connection, GtkWidget* dialog, const std::string& path) {
  struct Pending {
    Connection* connection;
    GtkWidget* dialog;
    std::string path;
    int turns_left = 800;  // 20 s
  };
  g_timeout_add(
      25,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->dialog));
        const bool there = chosen != nullptr && pending->path == chosen && settled(pending->dialog);
        g_free(chosen);
        if (!there && --pending->turns_left > 0) return G_SOURCE_CONTINUE;
        if (there) gtk_dialog_response(GTK_DIALOG(pending->dialog), GTK_RESPONSE_ACCEPT);
        answer(pending->connection,
               there ? ok("null") : failure("the dialog never moved to " + pending->path));
        delete pending;
        return G_SOURCE_REMOVE;
      },
      new Pending{connection, dialog, path});
}

void choose_folder(Connection* connection, const std::string& path) {
  GtkWidget* dialog = settled_chooser(connection);
  if (dialog == nullptr) return;
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), path.c_str());
  accept_when_chosen(connection, dialog, path);
}

// The open chooser as the user sees it: {"title", "folder"} (the folder it shows).
void describe_chooser(Connection* connection) {
  GtkWidget* dialog = open_chooser();
  if (dialog == nullptr) {
    answer(connection, failure("no file dialog is open"));
    return;
  }
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  const std::string value = "{\"title\":" + json_string(title != nullptr ? title : "") +
                            ",\"folder\":" + (folder != nullptr ? json_string(folder) : "null") +
                            "}";
  g_free(folder);
  answer(connection, ok(value));
}

void choose_file(Connection* connection, const std::string& path) {
  GtkWidget* dialog = settled_chooser(connection);
  if (dialog == nullptr) return;
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
  accept_when_chosen(connection, dialog, path);
}

// The probe's own page for `load`, made on first use; one load at a time.
struct Loader {
  WebKitWebView* view = nullptr;
  Connection* waiting = nullptr;
};

Loader& loader() {
  static Loader instance;
  return instance;
}

void on_loader_body(GObject* source, GAsyncResult* result, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  WebKitWebResource* resource = WEBKIT_WEB_RESOURCE(source);
  gsize size = 0;
  guchar* bytes = webkit_web_resource_get_data_finish(resource, result, &size, nullptr);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
  const std::string body =
      bytes != nullptr ? std::string(reinterpret_cast<char*>(bytes), size) : "";
  g_free(bytes);
  const bool text = g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr);
  answer(connection,
         ok("{\"status\":" + std::to_string(status) + ",\"size\":" + std::to_string(body.size()) +
            ",\"body\":" + (text ? json_string(body) : std::string("null")) + "}"));
}

void on_loader_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || loader().waiting == nullptr) return;
  Connection* connection = std::exchange(loader().waiting, nullptr);
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  if (resource == nullptr) {
    answer(connection, failure("nothing was loaded"));
    return;
  }
  webkit_web_resource_get_data(resource, nullptr, &on_loader_body, connection);
}

gboolean on_loader_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  if (loader().waiting != nullptr) {
    answer(std::exchange(loader().waiting, nullptr), failure(error->message));
  }
  return TRUE;
}

void load(Connection* connection, const std::string& uri) {
  Loader& state = loader();
  if (state.view == nullptr) {
    state.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkWidget* holder = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(state.view));
    gtk_widget_show_all(holder);
    g_signal_connect(state.view, "load-changed", G_CALLBACK(&on_loader_changed), nullptr);
    g_signal_connect(state.view, "load-failed", G_CALLBACK(&on_loader_failed), nullptr);
  }
  if (state.waiting != nullptr) {
    answer(connection, failure("a load is running"));
    return;
  }
  state.waiting = connection;
  webkit_web_view_load_uri(state.view, uri.c_str());
}

void handle(Connection* connection, const std::string& line) {
  const std::vector<std::string> parts = split_tabs(line);
  const std::string& op = parts[0];
  if (op == "windows") {
    answer(connection, ok(list_windows()));
  } else if (op == "eval" && parts.size() == 3) {
    run_eval(connection, decode(parts[1]), decode(parts[2]));
  } else if (op == "choose_folder" && parts.size() == 2) {
    choose_folder(connection, decode(parts[1]));
  } else if (op == "chooser" && parts.size() == 1) {
    describe_chooser(connection);
  } else if (op == "choose_file" && parts.size() == 2) {
    choose_file(connection, decode(parts[1]));
  } else if (op == "load" && parts.size() == 2) {
    load(connection, decode(parts[1]));
  } else {
    answer(connection, failure("unknown request " + op));
  }
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result,
                                                         &length, nullptr);
  if (line == nullptr) {
    delete connection;  // the client went away
    return;
  }
  const std::string text(line, length);
  g_free(line);
  handle(connection, text);
}

void read_next(Connection* connection) {
  g_data_input_stream_read_line_async(connection->in, G_PRIORITY_DEFAULT, nullptr, &on_line,
                                      connection);
}

gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer) {
  auto* connection = new Connection;
  connection->socket = G_SOCKET_CONNECTION(g_object_ref(socket));
  connection->in =
      g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection->socket)));
  read_next(connection);
  return TRUE;
}

// The program's web processes start GTK too and inherit its environment, GTK_MODULES with the
// rest: the probe serves only in the process that first loaded it, which it names to the
// processes it starts in QUILL_PAGE_PROBE_OWNER. The program restarting itself in place keeps its
// process id, and the socket its earlier image left is then its own to replace.
bool is_probe_owner() {
  const std::string self = std::to_string(getpid());
  const char* owner = std::getenv("QUILL_PAGE_PROBE_OWNER");
  if (owner != nullptr && self != owner) return false;
  // Set once, while GTK starts up.
  g_setenv("QUILL_PAGE_PROBE_OWNER", self.c_str(), TRUE);
  return true;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  static bool started = false;
  const char* path = std::getenv("QUILL_PAGE_PROBE_SOCKET");
  if (started || path == nullptr || *path == '\0' || !is_probe_owner()) return;
  started = true;
  g_unlink(path);
  g_timeout_add(10, &watch_new_windows, nullptr);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    g_printerr("page probe: cannot listen on %s: %s\n", path, error->message);
    g_clear_error(&error);
  }
  g_object_unref(address);
  g_signal_connect(service, "incoming", G_CALLBACK(&on_incoming), nullptr);
  g_socket_service_start(service);
}
