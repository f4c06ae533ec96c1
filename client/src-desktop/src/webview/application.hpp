#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "webview/app_scheme.hpp"
#include "webview/asset_scope.hpp"
#include "webview/bridge_protocol.hpp"
#include "webview/window.hpp"

namespace quill::desktop {

class Application;

// The answer to one page request. Copies share one answer: the first of ok() or fail() is
// delivered, later ones are dropped. Any thread; delivery happens on the main loop, to the
// window that asked (dropped when it is gone).
class Responder {
 public:
  Responder(Application& app, std::string window_label, std::uint64_t id);
  void ok(json::Value value) const;
  // An answer that is JSON text already. From kFetchedReplyBytes on, the page fetches it from
  // the app scheme, once; the shared form then hands it over without a copy.
  void ok_text(std::string_view value_json) const;
  void ok_text(std::shared_ptr<const std::string> value_json) const;
  void fail(std::string error) const;

 private:
  void deliver(std::string script) const;
  Application* app_;
  std::string window_label_;
  std::uint64_t id_;
  std::shared_ptr<std::atomic<bool>> answered_;
};

// A page's per-call channel ({"__channel": n} in a command's arguments): messages go to that
// window's channel n, in the order sent. Any thread.
class Channel {
 public:
  Channel(Application& app, std::string window_label, std::uint64_t id);
  void send(json::Value message) const;
  // A message that is JSON text already. False when the window is gone (nothing is sent).
  bool send_text(std::string_view message_json) const;
  std::uint64_t id() const { return id_; }

 private:
  Application* app_;
  std::string window_label_;
  std::uint64_t id_;
};

// A shell command from a page: the calling window, the name and the argument object.
struct CommandCall {
  std::string window_label;
  std::string name;
  json::Value args;
};

enum class RunEvent : std::uint8_t {
  ExitRequested,  // an exit was asked for; the windows still exist
  Exit,           // the main loop has ended
};

struct ApplicationOptions {
  FrontendFiles files;
  std::shared_ptr<AssetScope> asset_scope;
  // What the pages see as the operating system's name (window.__QUILLBORANT_OS__).
  std::string os_name;
};

// The webview application: GTK, the web context with the app and asset schemes, the windows,
// the page bridge and the main loop. One at a time per process (the program makes one; tests
// make one after another). Methods are main loop only unless they say otherwise.
class Application {
 public:
  using CommandHandler = std::function<void(Window& caller, CommandCall call, Responder respond)>;
  using RunEventHandler = std::function<void(RunEvent)>;

  // Opens the display; the error text when there is none.
  static std::variant<std::unique_ptr<Application>, std::string> create(ApplicationOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void set_command_handler(CommandHandler handler);
  void set_run_event_handler(RunEventHandler handler);

  // Throws std::runtime_error when a window with that label exists.
  Window& create_window(const WindowOptions& options);
  Window* find_window(std::string_view label);
  // Open windows in the order they were made.
  std::vector<Window*> windows();
  // Whether a window of that label is open. Any thread.
  bool has_window(std::string_view label) const;

  // Delivers the event to every window's page. False (and nothing sent) when the windows refuse
  // the name. Any thread.
  bool emit(std::string_view event, const json::Value& payload);
  // Runs a script in one window's page, soon. Any thread; dropped when the window is gone.
  void evaluate_in(const std::string& window_label, std::string script);
  // Tells one window's page, soon, to fetch the JSON text answering its call `id` from the app
  // scheme (reply_fetch_script). Any thread; dropped when the window is gone.
  void deliver_fetched_reply(const std::string& window_label, std::uint64_t id,
                             std::shared_ptr<const std::string> value_json);
  // The answer kept for `token`, taken: none when there is none (fetched already, or its window
  // is gone) or when `asker` is not the web view of the window it was meant for.
  std::shared_ptr<const std::string> take_fetched_reply(std::string_view token,
                                                        const WebKitWebView* asker);

  AssetScope& asset_scope() { return *asset_scope_; }
  const std::string& os_name() const { return os_name_; }

  // Ends the main loop with this code: ExitRequested first, then the loop stops. Later calls
  // while exiting are ignored.
  void exit(int code);
  // exit(0), and the program starts again once it has ended.
  void restart();
  bool restart_requested() const { return restart_; }

  // Runs the main loop until exit; Exit is reported after it. The exit code.
  int run();

 private:
  friend class Window;
  explicit Application(ApplicationOptions options);
  void handle_page_message(Window& window, std::string_view text);
  void forget(Window* window);

  ApplicationOptions options_;
  std::shared_ptr<AssetScope> asset_scope_;
  std::string os_name_;
  WebKitWebContext* context_ = nullptr;  // the default context; not owned
  std::vector<std::unique_ptr<Window>> windows_;
  mutable std::mutex open_labels_mutex_;  // guards open_labels_; held for one lookup or change
  std::vector<std::string> open_labels_;
  // The large answers not fetched yet, by token: each with its window's label.
  std::map<std::string, std::pair<std::string, std::shared_ptr<const std::string>>, std::less<>>
      fetched_replies_;
  CommandHandler command_handler_;
  RunEventHandler run_event_handler_;
  bool exiting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  // The tasks it posts to the main loop hold this weakly: one that runs after the application
  // has gone (another thread emitted as it ended) does nothing. Shared for those weak handles only.
  std::shared_ptr<Application*> alive_ = std::make_shared<Application*>(this);
};

// The host operations of the bridge (window, opener, dialog, app, updater); host_ops.cpp.
void run_host_operation(Application& app, Window& caller, const BridgeRequest& request,
                        const Responder& respond);

}  // namespace quill::desktop
