#pragma once

#include <string_view>

namespace quill::desktop {

// Whether the windows accept an event of this name: not empty, and only letters and digits of
// any script, "-", "/", ":" and "_". Any thread.
bool is_deliverable_event_name(std::string_view name);

}  // namespace quill::desktop
