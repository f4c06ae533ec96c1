#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "song/library_listing.hpp"

namespace quill::core {

// One folder between the library folder and a song's file: `prefix` is the song path up to and
// including the separator after the folder, `name` the folder's name.
struct FolderComponent {
  std::string prefix;
  std::string name;

  friend bool operator==(const FolderComponent&, const FolderComponent&) = default;
};

// The folders of `song_path` below `library_folder`, outermost first. Both '/' and '\' separate;
// separators at the end of the library folder are ignored. Nothing for a path outside the
// folder (compared byte for byte) or an empty folder; empty segments give nothing.
std::vector<FolderComponent> folder_components(std::string_view song_path,
                                               std::string_view library_folder);

// The whole library menu with its counts, built from one consistent state of the database.
// Throws CoreError. Any thread; holds the library lock while it reads and counts.
LibraryMenuItems load_library_menu_items();

}  // namespace quill::core
