#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library_db/store/menu_changes.hpp"
#include "song/library_listing.hpp"

namespace quill::core {

// The menu text `text` (as load_library_menu_json gives it, of the library whose folder is
// `library_folder`) brought up to date by `changes`, with `playlists` as its playlists: exactly
// the text a count would give, or nothing when the changes do not tell it exactly (then the menu
// is counted). No lock needed.
std::optional<std::string> menu_text_brought_up_to_date(
    std::string_view text, std::string_view library_folder, std::span<const MenuChange> changes,
    const std::vector<LibraryMenuItem>& playlists);

}  // namespace quill::core
