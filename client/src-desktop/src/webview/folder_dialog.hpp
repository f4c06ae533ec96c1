#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quill::desktop {

class Window;

// Asks the user for a folder with the system's folder chooser, over `parent`. `done` gets the
// folder's path, none when cancelled, or an error text (a path that is not UTF-8 text). Main
// loop only; `done` runs on the main loop.
void choose_folder(Window& parent,
                   std::function<void(std::optional<std::string> folder, std::string error)> done);

}  // namespace quill::desktop
