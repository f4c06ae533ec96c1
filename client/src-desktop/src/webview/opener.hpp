#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::desktop {

// Whether a link may leave the app: an http or https address with a host.
bool is_web_link(std::string_view uri);

// Opens a web link in the system's browser. The error text when it is no web link or nothing
// could open it. Main loop only.
std::optional<std::string> open_web_link(std::string_view uri);

}  // namespace quill::desktop
