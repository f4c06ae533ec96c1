// The floor of the desktop start-up benchmark: a bare GTK window with a WebKit view that loads
// the same embedded front end from the same origin, answers every page request at once with
// null and shows the window when the page says frontend_ready, as the real shell does. No
// core, no media server, no remote control, no settings.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "json/text_decoder.hpp"
#include "json/value.hpp"
#include "static_files/embedded_files.hpp"

namespace {

// Both are set in main before gtk_main runs and read by on_message, which the same main loop
// calls, so they need no lock.
GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;

// Turns the request's path into a key for the embedded files: "/assets/app.js" is looked up as
// "assets/app.js".
void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto& files = quill::server::EmbeddedFiles::builtin();
  std::string name = webkit_uri_scheme_request_get_path(request);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  auto body = files.lookup(name);
  if (!body) {
    // The name changes along with the body, so that the content type below is that of index.html
    // and not of the path asked for.
    name = "index.html";
    body = files.lookup(name);
  }
  // The bytes point into the string without copying it and may outlive this call; this heap-held
  // shared_ptr keeps the string alive until the last reference to the bytes goes and the callback
  // deletes it.
  auto* keep = new std::shared_ptr<const std::string>(body);
  GBytes* bytes = g_bytes_new_with_free_func(
      (*keep)->data(), (*keep)->size(),
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(
      response, std::string(quill::server::mime_type_for(name)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const quill::json::Value message = quill::json::parse(text);
  g_free(text);
  const quill::json::Value* cmd = message.find("cmd");
  if (cmd != nullptr && cmd->is_string() && cmd->as_string() == "frontend_ready") {
    // Showing a window already visible changes nothing, so a repeated frontend_ready does no harm;
    // this message is answered below like the others.
    gtk_widget_show(g_window);
  }
  // The && makes the script do nothing where the page has no bridge object. The id is the
  // request's own, by which the reply can be matched to it.
  const std::string script =
      "window.__QUILLBORANT_BRIDGE__&&window.__QUILLBORANT_BRIDGE__.deliver({kind:'reply',id:" +
      std::to_string(message.find("id")->as_number()) + ",ok:true,value:null});";
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillborant");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillborant");
  webkit_web_context_register_uri_scheme(context, "quillborant", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detail after "::" must equal the name registered below, or on_message is not called;
  // connecting first leaves no gap in which a message could be missed.
  g_signal_connect(content, "script-message-received::quillborant", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "quillborant");
  // The content manager can be given to a view only at construction, hence g_object_new.
  g_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Quillborant");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1280, 720);
  gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
  gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
  // Showing the window does not show its children, so the view is made visible here while the
  // window stays hidden until on_message shows it.
  gtk_widget_show(GTK_WIDGET(g_view));
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(g_view, "quillborant://localhost/");
  gtk_main();
  return 0;
}
