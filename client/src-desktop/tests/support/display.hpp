#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace quill::test {

// A private X display for one test process: Xvfb on a free display number (chosen by Xvfb
// itself, so that tests of other engineers running at the same time never collide) with the
// openbox window manager, and DISPLAY pointing at it; ready once openbox manages the screen.
// Both are stopped on destruction, and killed with the test process should it die first.
class XDisplay {
 public:
  // The display of the test process, started by the first call and stopped when the process
  // ends: GTK keeps the display it opened first for the whole process, so every test of one
  // process draws on this one.
  static XDisplay& of_process();

  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t xvfb_ = -1;
  pid_t window_manager_ = -1;
  std::string name_;
};

// Turns the GTK main loop until `done` holds or `timeout` passes; whether it held.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Turns the GTK main loop for `duration`.
void spin_for(std::chrono::milliseconds duration);

}  // namespace quill::test
