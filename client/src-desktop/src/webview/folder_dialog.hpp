#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill::desktop {

class Window;

// The system's open dialogs.

// Asks the user for a folder with the system's folder chooser, over `parent`. `done` gets the
// folder's path, none when cancelled, or an error text (a path that is not UTF-8 text). Main
// loop only; `done` runs on the main loop.
void choose_folder(Window& parent,
                   std::function<void(std::optional<std::string> folder, std::string error)> done);

// Asks the user for one file with the system's file chooser, offering the filter `filter_name`
// of the given extensions (without dots, matched in any case). `done` as for choose_folder.
void choose_file(Window& parent, const std::string& filter_name,
                 const std::vector<std::string>& extensions,
                 std::function<void(std::optional<std::string> file, std::string error)> done);

}  // namespace quill::desktop
