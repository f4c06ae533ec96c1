#include <cstdio>
#include <cstdlib>

#include "shell/run.hpp"

int main(int argc, char** argv) {
  const int code = quill::desktop::run(argc, argv);
  // The media server, the remote-control server and the command workers end with the process;
  // nothing waits for them.
  std::fflush(nullptr);
  std::_Exit(code);
}
