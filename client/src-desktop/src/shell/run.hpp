#pragma once

namespace quill::desktop {

// The desktop program: the log, the shell's configuration (made on a thread with an 8 MiB
// stack), the display and the webview application, the setup hook, the commands and the main
// loop until the application exits. Returns the exit code; a start-up failure returns 1 after
// saying why on the standard error stream. Restarts the program when that was asked for.
// Main thread only.
int run(int argc, char** argv);

}  // namespace quill::desktop
