#pragma once

#include <functional>

namespace quill::desktop {

// Queues `task` to run on the GTK main loop's thread. Tasks posted from one thread run in the
// order they were posted. Any thread. A task posted after the loop has ended never runs.
void post_to_main(std::function<void()> task);

}  // namespace quill::desktop
