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
