#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill::desktop {

class Window;

// The system's open dialogs.

// Asks the user for a folder with the system's folder chooser, over `parent`, titled `title`
// ("Select Folder" without one) and opened in `start` when that is a folder, else in the home
// folder. `done` gets the folder's path, none when cancelled, or an error text (a path that is
// not UTF-8 text). Main loop only; `done` runs on the main loop.
void choose_folder(Window& parent, const std::optional<std::string>& title,
                   const std::optional<std::string>& start,
                   std::function<void(std::optional<std::string> folder, std::string error)> done);

// Asks the user for one file with the system's file chooser, titled `filter_name` and opened
// in the home folder, offering the filter `filter_name` of the given extensions (without
// dots, matched in any case). `done` as for choose_folder.
void choose_file(Window& parent, const std::string& filter_name,
                 const std::vector<std::string>& extensions,
                 std::function<void(std::optional<std::string> file, std::string error)> done);

}  // namespace quill::desktop
