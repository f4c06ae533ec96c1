/*
 * Carries out what a page asks of its windows, the system dialogs, the link opener and the app
 * itself. run_host_operation picks a branch by the operation's name, and Args checks the
 * arguments, throwing a std::runtime_error for one that does not fit. A branch that does not
 * return falls through to a shared null answer at the end. The dialogs answer later, from a
 * callback that holds its own copy of the responder.
 */
#include <gtk/gtk.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "webview/app_scheme.hpp"
#include "webview/application.hpp"
#include "webview/folder_dialog.hpp"
#include "webview/opener.hpp"

// The bridge's window and platform operations. Each reads its arguments, acts on the main loop
// and answers once; a refusal is an error reply with a text for the user.
namespace quill::desktop {

namespace {

// Copies the operation's name but only refers to its arguments, so it must not outlive the
// request. A missing key means none to optional_string and 0 to code; the other getters refuse it.
class Args {
 public:
  Args(const BridgeRequest& request) : op_(request.name), args_(request.args) {}

  std::optional<std::string> optional_string(std::string_view key) const {
    const json::Value* value = args_.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) throw refusal(key, "a text");
    return value->as_string();
  }
  std::string string(std::string_view key) const {
    // optional_string gives none for a missing key and for null, so both are refused here. An
    // empty text passes.
    std::optional<std::string> value = optional_string(key);
    if (!value) throw refusal(key, "a text");
    return *value;
  }
  std::vector<std::string> strings(std::string_view key) const {
    const json::Value* value = args_.find(key);
    if (value == nullptr || !value->is_array()) throw refusal(key, "a list of texts");
    std::vector<std::string> out;
    // One item of another type refuses the whole list; an empty list is accepted.
    for (const json::Value& item : value->as_array()) {
      if (!item.is_string()) throw refusal(key, "a list of texts");
      out.push_back(item.as_string());
    }
    return out;
  }
  bool boolean(std::string_view key) const {
    const json::Value* value = args_.find(key);
    if (value == nullptr || !value->is_bool()) throw refusal(key, "true or false");
    return value->as_bool();
  }
  std::uint32_t size(std::string_view key) const {
    const json::Value* value = args_.find(key);
    if (value == nullptr || !value->is_number()) throw refusal(key, "a whole number above 0");
    const double number = value->as_number();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. 800.0
    // gives 800, while 0, 800.5 and 65536 are refused. The upper bound also keeps the cast below
    // in range.
    if (!(number >= 1 && number <= 65535) || number != std::floor(number)) {
      throw refusal(key, "a whole number above 0");
    }
    return static_cast<std::uint32_t>(number);
  }
  int code(std::string_view key) const {
    const json::Value* value = args_.find(key);
    if (value == nullptr || value->is_null()) return 0;
    // 3.0 passes as 3; 3.5 differs from its floor and 256 is out of range. NaN never equals
    // itself, so the floor test catches it before the cast.
    if (!value->is_number() || value->as_number() != std::floor(value->as_number()) ||
        std::abs(value->as_number()) > 255) {
      throw refusal(key, "a whole number from -255 to 255");
    }
    return static_cast<int>(value->as_number());
  }

 private:
  std::runtime_error refusal(std::string_view key, std::string_view expected) const {
    return std::runtime_error("invalid args `" + std::string(key) + "` for `" + op_ +
                              "`: expected " + std::string(expected));
  }
  std::string op_;
  const json::Value& args_;
};

// Without a label the operation applies to the window that asked. A label that matches no open
// window is an error, not a reason to fall back to the caller.
Window& target_window(Application& app, Window& caller, const Args& args) {
  const std::optional<std::string> label = args.optional_string("label");
  if (!label) return caller;
  Window* window = app.find_window(*label);
  if (window == nullptr) throw std::runtime_error("window not found");
  return *window;
}

void create_window(Application& app, const Args& args, const Responder& respond) {
  WindowOptions options;
  options.label = args.string("label");
  options.path = args.string("url");
  // Only pages of the app: a path of its origin.
  if (options.path.empty() || options.path.front() != '/' || options.path.starts_with("//")) {
    // "/settings" passes. "//host/page" also begins with a slash, but a URL of that form names
    // another host.
    throw std::runtime_error("a window can only show a page of the app");
  }
  options.title = args.optional_string("title").value_or("Quillborant");
  options.width = args.size("width");
  options.height = args.size("height");
  options.decorations = args.boolean("decorations");
  options.visible = args.boolean("visible");
  // Throws when the label is taken, so the null answer below is sent only for a window that was
  // made.
  app.create_window(options);
  respond.ok(nullptr);
}

}  // namespace

void run_host_operation(Application& app, Window& caller, const BridgeRequest& request,
                        const Responder& respond) {
  // Lives until this function returns, which is too short for the dialog callbacks; what they need
  // from it is read before the dialog opens.
  const Args args(request);
  const std::string& op = request.name;

  if (op == "window.show") {
    // Showing, focusing, maximizing and resizing accept a "label" and so can act on another
    // window. Minimizing, dragging, fullscreen and closing ignore one and act on the caller.
    target_window(app, caller, args).show();
  } else if (op == "window.focus") {
    target_window(app, caller, args).focus();
  } else if (op == "window.maximize") {
    target_window(app, caller, args).maximize();
  } else if (op == "window.minimize") {
    caller.minimize();
  } else if (op == "window.toggleMaximize") {
    caller.toggle_maximize();
  } else if (op == "window.isMaximized") {
    // Answers with a value of its own, so it must return: the first answer wins, and the null at
    // the end would be dropped.
    respond.ok(caller.is_maximized());
    return;
  } else if (op == "window.setFullscreen") {
    caller.set_fullscreen(args.boolean("on"));
  } else if (op == "window.startDrag") {
    caller.start_drag();
  } else if (op == "window.close") {
    // The answer goes first: the page that asked is gone afterwards.
    respond.ok(nullptr);
    caller.close();
    return;
  } else if (op == "window.exists") {
    // Here an unknown label is a normal result, false, so find_window is called directly instead
    // of target_window, which would throw.
    respond.ok(app.find_window(args.string("label")) != nullptr);
    return;
  } else if (op == "window.setSize") {
    // The window is looked up before the sizes are read, so an unknown label is reported ahead of
    // a bad size.
    Window& window = target_window(app, caller, args);
    window.set_inner_size(args.size("width"), args.size("height"));
  } else if (op == "window.create") {
    create_window(app, args, respond);
    return;
  } else if (op == "opener.openUrl") {
    // The returned text is an error, and none means success, which falls through to the null
    // answer.
    if (std::optional<std::string> error = open_web_link(args.string("url"))) {
      respond.fail(*error);
      return;
    }
  } else if (op == "dialog.chooseFolder") {
    // The callback runs after this function has returned, so it captures a copy of the responder
    // and nothing else: no reference to the caller, the request or args. An error becomes a
    // failure, a chosen folder its path, and a cancel null, which the page can tell from a
    // failure.
    choose_folder(caller, args.optional_string("title"), args.optional_string("folder"),
                  [respond](std::optional<std::string> folder, std::string error) {
                    if (!error.empty()) {
                      respond.fail(std::move(error));
                    } else if (folder) {
                      respond.ok(std::move(*folder));
                    } else {
                      respond.ok(nullptr);
                    }
                  });
    return;
  } else if (op == "dialog.chooseFile") {
    // filterName serves as both the dialog's title and the filter's name. The three outcomes are
    // answered as for a folder.
    choose_file(caller, args.string("filterName"), args.strings("extensions"),
                [respond](std::optional<std::string> file, std::string error) {
                  if (!error.empty()) {
                    respond.fail(std::move(error));
                  } else if (file) {
                    respond.ok(std::move(*file));
                  } else {
                    respond.ok(nullptr);
                  }
                });
    return;
  } else if (op == "app.exit") {
    // A missing code means 0. Like the restart below, this branch returns without using respond.
    app.exit(args.code("code"));
    return;
  } else if (op == "app.restart") {
    app.restart();
    return;
  } else if (op == "updater.check" || op == "updater.install") {
    // Linux installs come from the system's packages; this build never looks for updates.
    respond.fail("updates are not installed by the app on Linux");
    return;
  } else {
    // A name matches only in exact spelling and case; anything else is refused here and never
    // reaches the null answer.
    respond.fail("unknown host operation " + op);
    return;
  }
  // Reached by operations that have finished and have nothing to report. A new branch that answers
  // for itself, now or later, has to return before this line, or the null would be taken as its
  // answer.
  respond.ok(nullptr);
}

}  // namespace quill::desktop
