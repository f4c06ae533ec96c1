#include "platform/spawn_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quill::core::spawn_support {

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw os_error(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace quill::core::spawn_support
