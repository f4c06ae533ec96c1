/*
 * Runs the GTK application around WebKit: it answers the two URI schemes, owns the windows and
 * carries messages between pages and the command handler. A page's message enters at
 * handle_page_message, and its answer returns through a Responder, as a script run in the window
 * or, when large, as a one-time URL the page fetches. Scripts for the pages are posted to the main
 * loop and find their window by label there, so senders hold no window pointers. create must come
 * before run, and exit ends the loop that run started.
 */
#include "webview/application.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <stdexcept>

#include "json/writer.hpp"
#include "webview/bridge_protocol.hpp"
#include "webview/event_name.hpp"
#include "webview/gobject_ptr.hpp"
#include "webview/main_thread.hpp"

namespace quill::desktop {

namespace {

// Hands `body` to WebKit without a copy; the stream keeps the shared text alive.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::shared_ptr<const std::string> body, bool with_policy) {
  // GLib's free function receives one raw pointer, so a shared_ptr on the heap carries the
  // ownership and is deleted when the last reference to the bytes goes. `body` must not be null,
  // as it is dereferenced here.
  auto* keeper = new std::shared_ptr<const std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      (*keeper)->data(), (*keeper)->size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, keeper);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so they last as long as WebKit is reading.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Not freed here: the response takes ownership of the headers when they are set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (with_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy().c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The schemes are registered on the default web context once per process (WebKit refuses a
// second registration); the application alive answers them. Main loop only.
struct SchemeTargets {
  // Borrowed from the living application, set together by its constructor and cleared together by
  // its destructor, so a set `files` also vouches for `app`.
  const FrontendFiles* files = nullptr;
  AssetScope* scope = nullptr;
  Application* app = nullptr;
};
SchemeTargets g_scheme_targets;
// Stays true after an application is destroyed, because the registration remains on the
// process-wide web context.
bool g_schemes_registered = false;

void finish_without_application(WebKitURISchemeRequest* request) {
  finish_request(request, 404, "text/plain; charset=utf-8",
                 std::make_shared<const std::string>("the application has ended"), false);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  if (g_scheme_targets.files == nullptr) return finish_without_application(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Replies are checked before files, as answer_app_request would answer an unknown path with
  // index.html. For "/.reply/abc" the token is "abc".
  if (path != nullptr && std::string_view(path).starts_with(kFetchedReplyPath)) {
    std::shared_ptr<const std::string> reply = g_scheme_targets.app->take_fetched_reply(
        std::string_view(path).substr(kFetchedReplyPath.size()),
        webkit_uri_scheme_request_get_web_view(request));
    // An unknown token, one already used and one meant for another window get the same answer.
    if (!reply) {
      finish_request(request, 404, "text/plain; charset=utf-8",
                     std::make_shared<const std::string>("no such answer"), false);
      return;
    }
    finish_request(request, 200, "application/json", std::move(reply), false);
    return;
  }
  const SchemeAnswer answer =
      answer_app_request(*g_scheme_targets.files, path != nullptr ? path : "/");
  // The one answer that may be an HTML page, so the policy goes with it. Its body is set even for
  // the 404, as finish_request needs.
  finish_request(request, answer.status, answer.content_type, answer.body, true);
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  AssetScope* scope = g_scheme_targets.scope;
  if (scope == nullptr) return finish_without_application(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<std::filesystem::path> requested =
      asset_path_from_uri(uri != nullptr ? uri : "");
  // From here on the path that resolve returned is used, not the requested one. A URI that yields
  // no path ends the same way as a path the scope refuses.
  const std::optional<std::filesystem::path> file =
      requested ? scope->resolve(*requested) : std::nullopt;
  if (!file) {
    finish_request(request, 404, "text/plain; charset=utf-8",
                   std::make_shared<const std::string>("asset not found or outside the scope"),
                   false);
    return;
  }
  GObjectPtr<GFile> handle(g_file_new_for_path(file->c_str()));
  GError* raw_error = nullptr;
  // Streamed from disk rather than loaded first, so a large picture is not held in memory as a
  // whole here.
  GObjectPtr<GFileInputStream> stream(g_file_read(handle.get(), nullptr, &raw_error));
  GErrorPtr error(raw_error);
  // The size comes from the opened stream, so it describes the file being read even if the path is
  // replaced meanwhile.
  GObjectPtr<GFileInfo> info(stream ? g_file_input_stream_query_info(stream.get(),
                                                                     G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                                     nullptr, nullptr)
                                    : nullptr);
  if (!stream || !info) {
    finish_request(request, 404, "text/plain; charset=utf-8",
                   std::make_shared<const std::string>("asset could not be read"), false);
    return;
  }
  // Guessed from the name alone, since no data is passed (null and 0).
  GCharPtr type(g_content_type_guess(file->c_str(), nullptr, 0, nullptr));
  GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              mime ? mime.get() : "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Responder::Responder(Application& app, std::string window_label, std::uint64_t id)
    : app_(&app),
      window_label_(std::move(window_label)),
      id_(id),
      answered_(std::make_shared<std::atomic<bool>>(false)) {}

void Responder::ok(json::Value value) const {
  // The flag is shared by the responder's copies, so whichever answers first wins and later
  // answers are dropped, also when they come from different threads.
  if (answered_->exchange(true)) return;
  deliver(reply_ok_script(id_, value));
}

void Responder::ok_text(std::string_view value_json) const {
  // Handed over before the flag is set: the other overload sets it itself and would otherwise drop
  // this text as a second answer.
  if (value_json.size() >= kFetchedReplyBytes) {
    ok_text(std::make_shared<const std::string>(value_json));
    return;
  }
  if (answered_->exchange(true)) return;
  deliver(reply_ok_text_script(id_, value_json));
}

void Responder::ok_text(std::shared_ptr<const std::string> value_json) const {
  // The exact opposite of the size test in the other overload, so the two cannot keep passing a
  // text back and forth. A null pointer is sent as the JSON value null.
  if (!value_json || value_json->size() < kFetchedReplyBytes) {
    if (!value_json) value_json = std::make_shared<const std::string>("null");
    ok_text(std::string_view(*value_json));
    return;
  }
  if (answered_->exchange(true)) return;
  app_->deliver_fetched_reply(window_label_, id_, std::move(value_json));
}

void Responder::fail(std::string error) const {
  if (answered_->exchange(true)) return;
  deliver(reply_error_script(id_, error));
}

void Responder::deliver(std::string script) const {
  app_->evaluate_in(window_label_, std::move(script));
}

Channel::Channel(Application& app, std::string window_label, std::uint64_t id)
    : app_(&app), window_label_(std::move(window_label)), id_(id) {}

// Unlike a Responder, a channel has no answered flag, so it can send repeatedly; a message to a
// closed window is dropped.
void Channel::send(json::Value message) const {
  app_->evaluate_in(window_label_, channel_script(id_, message));
}

bool Channel::send_text(std::string_view message_json) const {
  // True means the message was posted, not received: the window can still close before the main
  // loop gets to it.
  if (!app_->has_window(window_label_)) return false;
  app_->evaluate_in(window_label_, channel_text_script(id_, message_json));
  return true;
}

// ---------------------------------------------------------------------------------------------

std::variant<std::unique_ptr<Application>, std::string> Application::create(
    ApplicationOptions options) {
  g_set_prgname("quillborant");
  // gtk_init_check reports a failure where gtk_init would end the process, so the caller gets a
  // text to show. An empty DISPLAY counts as not set.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    const char* display = g_getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      return std::string("no graphical display: DISPLAY is not set");
    }
    return std::string("cannot open the display ") + display;
  }
  return std::unique_ptr<Application>(new Application(std::move(options)));
}

// options_ takes the parameter over and the other members read from options_, so it must stay
// declared ahead of them in the class.
Application::Application(ApplicationOptions options)
    : options_(std::move(options)), asset_scope_(options_.asset_scope), os_name_(options_.os_name) {
  context_ = webkit_web_context_get_default();
  // The pages are a single app, not a browser: keep as little in memory as a document viewer.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  const std::string app_scheme(kAppScheme);
  const std::string asset_scheme(kAssetScheme);
  for (const std::string* scheme : {&app_scheme, &asset_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
  }
  // Set for each application, though the schemes are registered once: the callbacks read these
  // globals on each request, so a later application answers through the first registration.
  g_scheme_targets = SchemeTargets{&options_.files, asset_scope_.get(), this};
  if (!g_schemes_registered) {
    webkit_web_context_register_uri_scheme(context_, app_scheme.c_str(), &on_app_scheme, nullptr,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context_, asset_scheme.c_str(), &on_asset_scheme,
                                           nullptr, nullptr);
    g_schemes_registered = true;
  }
}

Application::~Application() {
  // Its windows go first (they may still ask for a page), then it stops answering the schemes.
  windows_.clear();
  // The address tells whose targets these are; a newer application may have put in its own, which
  // must stay.
  if (g_scheme_targets.files == &options_.files) g_scheme_targets = SchemeTargets{};
}

void Application::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
}

void Application::set_run_event_handler(RunEventHandler handler) {
  run_event_handler_ = std::move(handler);
}

Window& Application::create_window(const WindowOptions& options) {
  // The search skips destroyed windows, so a label is free again even before the old window object
  // has been deleted.
  if (find_window(options.label) != nullptr) {
    throw std::runtime_error("a window with the label `" + options.label + "` already exists");
  }
  WindowOptions effective = options;
  // Every page learns the platform's name before its own scripts run.
  std::string os_literal = json::to_text(json::Value(os_name_));
  // The JSON form supplies the quotes and escapes, so the name linux becomes the script literal
  // "linux".
  effective.init_scripts.insert(effective.init_scripts.begin(),
                                "window.__QUILLBORANT_OS__ = " + os_literal + ";");
  // Built before the label is listed, so a constructor that throws leaves no label behind.
  windows_.push_back(std::unique_ptr<Window>(new Window(*this, effective, context_)));
  {
    // windows_ has no lock; the labels are kept a second time under a mutex so that has_window can
    // be asked from other threads.
    const std::lock_guard lock(open_labels_mutex_);
    open_labels_.push_back(options.label);
  }
  return *windows_.back();
}

Window* Application::find_window(std::string_view label) {
  for (const auto& window : windows_) {
    if (!window->destroyed() && window->label() == label) return window.get();
  }
  return nullptr;
}

bool Application::has_window(std::string_view label) const {
  const std::lock_guard lock(open_labels_mutex_);
  return std::find(open_labels_.begin(), open_labels_.end(), label) != open_labels_.end();
}

std::vector<Window*> Application::windows() {
  std::vector<Window*> open;
  for (const auto& window : windows_) {
    if (!window->destroyed()) open.push_back(window.get());
  }
  return open;
}

bool Application::emit(std::string_view event, const json::Value& payload) {
  if (!is_deliverable_event_name(event)) return false;
  // The script is built once, on the calling thread. The windows are listed when the task runs, so
  // one opened in between hears the event too, and the weak pointer makes the task do nothing once
  // the application is gone.
  post_to_main([alive = std::weak_ptr(alive_), script = event_script(event, payload)] {
    if (const auto app = alive.lock()) {
      for (Window* window : (*app)->windows()) window->evaluate(script);
    }
  });
  return true;
}

void Application::evaluate_in(const std::string& window_label, std::string script) {
  // The label is looked up when the task runs, not now; if the window has closed by then, the
  // script is dropped.
  post_to_main([alive = std::weak_ptr(alive_), window_label, script = std::move(script)] {
    const auto app = alive.lock();
    if (!app) return;
    if (Window* window = (*app)->find_window(window_label)) window->evaluate(script);
  });
}

void Application::deliver_fetched_reply(const std::string& window_label, std::uint64_t id,
                                        std::shared_ptr<const std::string> value_json) {
  post_to_main([alive = std::weak_ptr(alive_), window_label, id, text = std::move(value_json)] {
    const auto app = alive.lock();
    if (!app) return;
    Window* window = (*app)->find_window(window_label);
    if (window == nullptr) return;
    // Used once, and only by the page of the window it was meant for.
    GCharPtr token(g_uuid_string_random());
    std::string url = std::string(kAppOrigin) + std::string(kFetchedReplyPath) + token.get();
    (*app)->fetched_replies_.insert_or_assign(token.get(), std::pair(window_label, text));
    // Must follow the insertion above, so that the page's fetch finds the text in
    // take_fetched_reply.
    window->evaluate(reply_fetch_script(id, url));
  });
}

std::shared_ptr<const std::string> Application::take_fetched_reply(std::string_view token,
                                                                   const WebKitWebView* asker) {
  const auto found = fetched_replies_.find(token);
  if (found == fetched_replies_.end()) return nullptr;
  const Window* meant_for = find_window(found->second.first);
  // A wrong asker leaves the entry in place, so the right page can still fetch it.
  if (meant_for == nullptr || meant_for->web_view() != asker) return nullptr;
  std::shared_ptr<const std::string> text = std::move(found->second.second);
  // A second fetch of the same token then finds nothing and ends as a 404.
  fetched_replies_.erase(found);
  return text;
}

void Application::handle_page_message(Window& window, std::string_view text) {
  // Only the app's own pages may use the bridge; a page elsewhere (there should be none, as
  // navigation away is refused) is not answered at all.
  if (!is_app_origin_uri(window.uri())) return;
  auto parsed = parse_bridge_request(text);
  // Nothing was parsed, so there is no id to answer; a BadRequest still carries one and gets its
  // error.
  if (!parsed) return;
  if (auto* bad = std::get_if<BadRequest>(&*parsed)) {
    Responder(*this, window.label(), bad->id).fail(bad->error);
    return;
  }
  BridgeRequest& request = std::get<BridgeRequest>(*parsed);
  Responder respond(*this, window.label(), request.id);
  if (request.kind == RequestKind::Host) {
    // A throw reaches the page as a failed answer instead of leaving it waiting. If the operation
    // had already answered, the responder ignores this one.
    try {
      run_host_operation(*this, window, request, respond);
    } catch (const std::exception& error) {
      respond.fail(error.what());
    }
    return;
  }
  if (!command_handler_) {
    respond.fail("command " + request.name + " not found");
    return;
  }
  try {
    // The handler may copy the responder and answer after returning, as the shell does for
    // dispatch_command.
    command_handler_(window, CommandCall{window.label(), request.name, std::move(request.args)},
                     respond);
  } catch (const std::exception& error) {
    respond.fail(error.what());
  }
}

void Application::forget(Window* window) {
  // A page that is gone fetches nothing more.
  std::erase_if(fetched_replies_,
                [&](const auto& reply) { return reply.second.first == window->label(); });
  {
    const std::lock_guard lock(open_labels_mutex_);
    const auto found = std::find(open_labels_.begin(), open_labels_.end(), window->label());
    if (found != open_labels_.end()) open_labels_.erase(found);
  }
  // Dropped on the next turn of the loop: the window's own signal handler is still running.
  post_to_main([alive = std::weak_ptr(alive_), window] {
    // The captured window pointer is compared but not dereferenced, so the task does nothing if
    // that window has already been deleted.
    if (const auto app = alive.lock()) {
      std::erase_if((*app)->windows_,
                    [window](const auto& owned) { return owned.get() == window; });
    }
  });
}

void Application::exit(int code) {
  // The first call decides the code. The flag is set before the handler runs, so an exit called
  // from inside it returns at once.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (run_event_handler_) run_event_handler_(RunEvent::ExitRequested);
  // gtk_main_quit needs a running loop. Before run there is none; run then sees exiting_ and skips
  // gtk_main.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Application::restart() {
  // Set even if an exit is already under way, whose code then stands because the call below
  // returns early.
  restart_ = true;
  exit(0);
}

int Application::run() {
  if (!exiting_) gtk_main();
  // Sent even when the loop was never entered, and after ExitRequested, which exit sends while
  // windows can still be open.
  if (run_event_handler_) run_event_handler_(RunEvent::Exit);
  return exit_code_;
}

}  // namespace quill::desktop
