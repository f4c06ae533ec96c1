/*
 * Stateless helpers that split song paths into folders, lower-case names and turn queue statuses
 * and section values into what the menu's counting and updating share.
 */
#include "library_db/menu/menu_counting.hpp"

#include <algorithm>

#include "text/case_mapping.hpp"

namespace quill::core {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

void component_views(std::string_view path, std::string_view folder,
                     std::vector<ComponentView>& out) {
  // Callers may reuse `out` from song to song, so it is emptied even when the path gives nothing.
  out.clear();
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  if (folder.empty() || folder.size() >= path.size() || !path.starts_with(folder)) return;
  // Keeps "/music" from matching "/musical/a.mp3"; the size check above keeps this index in range.
  if (!is_separator(path[folder.size()])) return;
  std::size_t start = folder.size() + 1;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (!is_separator(path[i])) continue;
    // With folder "/m", "/m/a//b/s.mp3" gives "/m/a/" and "/m/a//b/"; the file name has no
    // separator after it, so it is never added.
    if (i > start) out.push_back({path.substr(0, i + 1), path.substr(start, i - start)});
    start = i + 1;
  }
}

std::string lower_name(std::string_view name) {
  // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as ASCII without
  // the cast.
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode_lower(name);
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

QueueState queue_state(std::string_view status) {
  if (status == "queued") return QueueState::Queued;
  if (status == "analyzing") return QueueState::Analysing;
  return QueueState::None;
}

std::string_view menu_section_key(MenuSection section) {
  switch (section) {
    case MenuSection::Hot:
      return "hot";
    case MenuSection::NoMetadata:
      return "no_metadata";
    case MenuSection::Artists:
      return "artists";
    case MenuSection::Albums:
      return "albums";
    case MenuSection::Playlists:
      return "playlists";
    case MenuSection::Folders:
      return "folders";
  }
  return {};
}

}  // namespace quill::core
