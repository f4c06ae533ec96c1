#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quill::desktop {

class Application;

enum class WindowEventKind : std::uint8_t { Resized, CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  // Resized: the new inner size in physical pixels.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowOptions {
  std::string label;
  std::string path = "/";  // the page, inside the app origin
  std::string title;
  std::uint32_t width = 1280;  // logical pixels
  std::uint32_t height = 720;
  bool decorations = true;
  bool visible = true;
  // Run in the top frame before every page load, in this order.
  std::vector<std::string> init_scripts;
};

// One top-level window with its webview. Made and owned by Application; every method: main loop
// only. The object outlives its GTK window until the application drops it after Destroyed.
class Window {
 public:
  using Listener = std::function<void(Window&, const WindowEvent&)>;

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  bool destroyed() const { return destroyed_; }

  void show();
  void focus();
  void minimize();
  void maximize();
  void toggle_maximize();
  bool is_maximized() const;
  bool is_fullscreen() const;
  bool is_visible() const;
  void set_fullscreen(bool on);
  // Physical pixels of the inner area.
  void set_inner_size(std::uint32_t width, std::uint32_t height);
  std::pair<std::uint32_t, std::uint32_t> inner_size() const;
  // Moves the window with the pointer, as a press on a title bar would.
  void start_drag();
  // As the user's close: CloseRequested for every listener, then the window goes away.
  void close();

  // Listeners are called in the order added and are never removed.
  void on_event(Listener listener);
  // Runs a script in the page's top frame; its outcome is not awaited.
  void evaluate(const std::string& script);
  // The address of the page shown now.
  std::string uri() const;

  WebKitWebView* web_view() const { return view_; }

 private:
  friend class Application;
  Window(Application& app, const WindowOptions& options, WebKitWebContext* context);
  void emit(const WindowEvent& event);
  int scale() const;

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);

  Application& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool destroyed_ = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_size_;
  std::vector<Listener> listeners_;
};

}  // namespace quill::desktop
