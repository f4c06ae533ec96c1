#include "webview/window.hpp"

#include <jsc/jsc.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "webview/app_scheme.hpp"
#include "webview/application.hpp"
#include "webview/gobject_ptr.hpp"
#include "webview/opener.hpp"

namespace quill::desktop {

namespace {

constexpr const char* kMessageHandler = "quillborant";

// Whether OpenGL can run on a graphics device here: a DRM device node, or NVIDIA's own, and no
// request for Mesa's software driver.
bool has_graphics_device() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && *software != '\0' && std::string_view(software) != "0") return false;
  std::error_code error;
  if (std::filesystem::exists("/dev/nvidia0", error)) return true;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
  }
  return false;
}

WebKitSettings* shared_settings() {
  // One settings object for every webview: the pages are ours, so nothing beyond the defaults
  // is switched on; media may start without a click (the player starts songs itself).
  static WebKitSettings* settings = [] {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    // Without a graphics device WebKit would composite the page's layers through a software
    // OpenGL driver, which on a busy machine holds the page's frames back for seconds while its
    // scripts and sound run on. Without compositing the CPU paints the page straight away;
    // WebGL (the shader backgrounds) still draws.
    if (!has_graphics_device()) {
      webkit_settings_set_hardware_acceleration_policy(s,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return s;
  }();
  return settings;
}

bool is_inert_frame_uri(std::string_view uri) {
  return uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace

Window::Window(Application& app, const WindowOptions& options, WebKitWebContext* context)
    : app_(app), label_(options.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  // The label as the window's role, so that window managers (and tools) tell the windows apart.
  gtk_window_set_role(GTK_WINDOW(window_), options.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(options.width),
                              static_cast<gint>(options.height));
  gtk_window_set_decorated(GTK_WINDOW(window_), options.decorations ? TRUE : FALSE);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-received::quillborant",
                   G_CALLBACK(&Window::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content.get(), kMessageHandler);
  for (const std::string& source : options.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }

  // Our pages start songs by themselves. WebKit's default lets sound start only soon after a
  // click in the page, which a playback window opened from the main one may never get in time
  // (its song then stays silent at 0:00 on a busy machine).
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(),
      "settings", shared_settings(), "website-policies", policies.get(), nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Window::on_create), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&Window::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&Window::on_window_state), this);

  gtk_widget_show(GTK_WIDGET(view_));
  const std::string uri = std::string(kAppOrigin) + options.path;
  webkit_web_view_load_uri(view_, uri.c_str());
  if (options.visible) gtk_widget_show(window_);
}

Window::~Window() {
  if (destroyed_ || window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  gtk_widget_destroy(window_);
}

int Window::scale() const {
  return destroyed_ ? 1 : std::max(1, gtk_widget_get_scale_factor(window_));
}

void Window::show() {
  if (!destroyed_) gtk_widget_show(window_);
}

void Window::focus() {
  if (!destroyed_) gtk_window_present(GTK_WINDOW(window_));
}

void Window::minimize() {
  if (!destroyed_) gtk_window_iconify(GTK_WINDOW(window_));
}

void Window::maximize() {
  if (!destroyed_) gtk_window_maximize(GTK_WINDOW(window_));
}

void Window::toggle_maximize() {
  if (destroyed_) return;
  if (is_maximized()) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

bool Window::is_maximized() const {
  return !destroyed_ && (maximized_ || gtk_window_is_maximized(GTK_WINDOW(window_)) == TRUE);
}

bool Window::is_fullscreen() const {
  return !destroyed_ && fullscreen_;
}

bool Window::is_visible() const {
  return !destroyed_ && gtk_widget_get_visible(window_) == TRUE;
}

void Window::set_fullscreen(bool on) {
  if (destroyed_) return;
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
}

void Window::set_inner_size(std::uint32_t width, std::uint32_t height) {
  if (destroyed_ || width == 0 || height == 0) return;
  const auto factor = static_cast<std::uint32_t>(scale());
  gtk_window_resize(GTK_WINDOW(window_), static_cast<gint>(std::max(1u, width / factor)),
                    static_cast<gint>(std::max(1u, height / factor)));
}

std::pair<std::uint32_t, std::uint32_t> Window::inner_size() const {
  if (destroyed_) return {0, 0};
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int factor = scale();
  return {static_cast<std::uint32_t>(width * factor), static_cast<std::uint32_t>(height * factor)};
}

void Window::start_drag() {
  if (destroyed_) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

void Window::close() {
  if (destroyed_) return;
  emit(WindowEvent{WindowEventKind::CloseRequested});
  if (!destroyed_) gtk_widget_destroy(window_);
}

void Window::on_event(Listener listener) {
  listeners_.push_back(std::move(listener));
}

void Window::evaluate(const std::string& script) {
  if (destroyed_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string Window::uri() const {
  if (destroyed_) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void Window::emit(const WindowEvent& event) {
  // A copy: a listener may add listeners while it runs.
  const std::vector<Listener> listeners = listeners_;
  for (const Listener& listener : listeners) {
    try {
      listener(*this, event);
    } catch (...) {
      // One failing listener must not keep the event from the others.
    }
  }
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->emit(WindowEvent{WindowEventKind::CloseRequested});
  return FALSE;  // the close is never vetoed
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  if (window->destroyed_) return;
  window->destroyed_ = true;
  window->emit(WindowEvent{WindowEventKind::Destroyed});
  window->app_.forget(window);
}

gboolean Window::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* window = static_cast<Window*>(self);
  const int factor = window->scale();
  const auto width = static_cast<std::uint32_t>(event->configure.width * factor);
  const auto height = static_cast<std::uint32_t>(event->configure.height * factor);
  const std::pair size{width, height};
  if (window->last_size_ != size) {
    window->last_size_ = size;
    window->emit(WindowEvent{WindowEventKind::Resized, width, height});
  }
  return FALSE;
}

gboolean Window::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<Window*>(self);
  window->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer self) {
  auto* window = static_cast<Window*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || jsc_value_is_string(value) == FALSE) return;
  GCharPtr text(jsc_value_to_string(value));
  if (!text) return;
  window->app_.handle_page_message(*window, text.get());
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = raw != nullptr ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_origin_uri(uri) || is_inert_frame_uri(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Leaving the app, or a new window: the page stays, and a web link the user clicked opens
  // in the system's browser instead.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) == TRUE && is_web_link(uri)) {
    open_web_link(uri);
  }
  return TRUE;
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages open windows through the bridge, never by themselves
}

}  // namespace quill::desktop
