#include "library_db/store/background_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quill::core {

namespace {

// How much less than the process's own the priority of background work is.
constexpr int kBackgroundNiceness = 5;

}  // namespace

void lower_this_threads_priority() {
#ifdef __linux__
  // The nice value is each thread's own on Linux, and the threads this one starts (the build's
  // parallel reads) take it.
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0) {
    (void)::setpriority(PRIO_PROCESS, thread, std::min(19, nice + kBackgroundNiceness));
  }
#endif
}

}  // namespace quill::core
