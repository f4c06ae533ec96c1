#include "support/display.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn_support.hpp"
#include "platform/unique_fd.hpp"

namespace quill::test {

namespace {

namespace spawn = core::spawn_support;

// Started with none of our descriptors but those given, so a test that dies never leaves a
// child holding ctest's output open, and killed when the test process ends, however it ends.
pid_t start(const char* program, std::vector<std::string> argv, std::optional<int> descriptor_3) {
  const std::unique_ptr<gchar, decltype(&g_free)> path(g_find_program_in_path(program), &g_free);
  if (!path) throw std::runtime_error(std::string(program) + " is not installed");
  const core::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_fd) throw std::runtime_error("cannot open /dev/null");
  argv.insert(argv.begin(), program);
  return spawn::launch_child(spawn::ChildLaunch{.program = path.get(),
                                                .argv = std::move(argv),
                                                .stdout_fd = null_fd.get(),
                                                .stderr_fd = null_fd.get(),
                                                .descriptor_3 = descriptor_3});
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A window manager announces that it manages the screen by owning the selection WM_S0.
bool window_manager_runs(const std::string& display_name, std::chrono::seconds timeout) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const Atom selection = XInternAtom(display, "WM_S0", False);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool owned = false;
  while (!(owned = XGetSelectionOwner(display, selection) != None) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(display);
  return owned;
}

}  // namespace

XDisplay& XDisplay::of_process() {
  static XDisplay display;
  return display;
}

XDisplay::XDisplay() {
  // Xvfb writes the display number it picked to fd 3, then a line feed.
  spawn::Pipe number_pipe = spawn::make_pipe();
  xvfb_ = start("Xvfb", {"-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                number_pipe.write.get());
  number_pipe.write.reset();
  std::string number;
  pollfd wait{number_pipe.read.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (::poll(&wait, 1, 200) <= 0) continue;
    char buffer[16];
    const ssize_t n = ::read(number_pipe.read.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  if (number.empty() || number.find('\n') == std::string::npos) {
    stop(xvfb_);
    throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + number.substr(0, number.find('\n'));
  ::setenv("DISPLAY", name_.c_str(), 1);

  window_manager_ = start("openbox", {"--sm-disable"}, std::nullopt);
  // Maximize requests are served only once the window manager has taken the screen.
  if (!window_manager_runs(name_, std::chrono::seconds(20))) {
    stop(window_manager_);
    stop(xvfb_);
    throw std::runtime_error("openbox did not take the screen");
  }
}

XDisplay::~XDisplay() {
  stop(window_manager_);
  stop(xvfb_);
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

void spin_for(std::chrono::milliseconds duration) {
  spin_until([] { return false; }, duration);
}

}  // namespace quill::test

// GTK, WebKitGTK and the libraries below them keep process-lifetime allocations (font caches,
// the D-Bus connection, JavaScriptCore's tables) that LeakSanitizer reports at exit. Leaks whose
// stack passes through them are theirs; leaks in our own frames are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libatk\n"
         "leak:libX11.so\n";
}
