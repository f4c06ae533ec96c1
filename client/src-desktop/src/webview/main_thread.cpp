#include "webview/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace quill::desktop {

void post_to_main(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  // An idle source of default priority: always queued, never run inline, so a reply posted from
  // the main thread itself still arrives after the current handler returns.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // A failing task must not unwind through GLib's C frames.
        }
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quill::desktop
