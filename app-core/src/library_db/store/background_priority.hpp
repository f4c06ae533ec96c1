#pragma once

namespace quill::core {

// Lowers the calling thread's priority, and that of the threads it starts, below the process's
// own, for background work on the library (the listing index's build, a menu counted beside a
// store): the window and the requests it makes come first for the processors, and the work still
// moves on under load. The calling thread.
void lower_this_threads_priority();

}  // namespace quill::core
