#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What counting the library menu and bringing a kept menu text up to date share.

namespace quill::core {

// What a song's queue row adds to the counters: only the statuses "queued" and "analyzing"
// count; a failed row or none adds nothing.
enum class QueueState : std::uint8_t { None, Queued, Analysing };

QueueState queue_state(std::string_view status);

// The parts of the menu.
enum class MenuSection : std::uint8_t { Hot, NoMetadata, Artists, Albums, Playlists, Folders };

// The parts in the order of the menu's text, which is the order load_library_menu gives them:
// their keys in ascending byte order, as the JSON layer writes the menu's value (an entry's keys
// are in that order too, encode_library_menu_item). The counted menu and the menu brought up to
// date both write their text in this order.
inline constexpr MenuSection kMenuTextOrder[] = {MenuSection::Albums,     MenuSection::Artists,
                                                 MenuSection::Folders,    MenuSection::Hot,
                                                 MenuSection::NoMetadata, MenuSection::Playlists};
// The key of a part in the menu's text and value.
std::string_view menu_section_key(MenuSection section);

// One folder between the library folder and a song's file, as views into the song's path.
struct ComponentView {
  std::string_view prefix;
  std::string_view name;
};

// folder_components (library_menu.hpp) without copies: views into `path`, in `out`.
void component_views(std::string_view path, std::string_view folder,
                     std::vector<ComponentView>& out);

// unicode_lower, without its work for the ASCII names most folders have: their full lower-case
// mapping takes A-Z to a-z and leaves every other character.
std::string lower_name(std::string_view name);

}  // namespace quill::core
