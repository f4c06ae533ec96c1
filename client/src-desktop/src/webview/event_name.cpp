/*
 * Checks an event name character by character.
 */
#include "webview/event_name.hpp"

#include <glib.h>

namespace quill::desktop {

bool is_deliverable_event_name(std::string_view name) {
  if (name.empty()) return false;
  const char* end = nullptr;
  // Must come before the loop, whose GLib macros read without checks and rely on valid UTF-8.
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end) == FALSE) return false;
  for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    // Letters are judged by Unicode, not ASCII: "été:1" passes, "a b" and "a.b" do not.
    if (g_unichar_isalpha(c) == FALSE && g_unichar_isdigit(c) == FALSE) return false;
  }
  return true;
}

}  // namespace quill::desktop
