/*
 * Hangs a KeptMenu on a library connection as a part, found again by the address of kPartKey and
 * cast back to reach the menu.
 */
#include "library_db/menu/kept_menu.hpp"

#include "library_db/store/clean_shutdown.hpp"

namespace quill::core {

namespace {

class KeptMenuPart final : public ConnectionPart {
 public:
  explicit KeptMenuPart(const std::string& file) : menu(std::make_shared<KeptMenu>()) {
    // With no file, `opened` stays none, so no taken text is looked for.
    if (file.empty()) return;
    menu->opened = taken_menu_generation(file);
    menu->file = file;
  }
  const std::shared_ptr<KeptMenu> menu;
};

}  // namespace

namespace kept_menu_detail {

const char kPartKey = 0;

const std::shared_ptr<KeptMenu>& menu_of(const std::shared_ptr<ConnectionPart>& part) {
  if (!part) throw CoreError::message("the library connection keeps no menu");
  return menu_of(*part);
}

const std::shared_ptr<KeptMenu>& menu_of(const ConnectionPart& part) {
  // The cast is unchecked: `part` must come from new_part, as parts registered under kPartKey do.
  return static_cast<const KeptMenuPart&>(part).menu;
}

std::shared_ptr<ConnectionPart> new_part(const std::string& file) {
  return std::make_shared<KeptMenuPart>(file);
}

}  // namespace kept_menu_detail

std::shared_ptr<KeptMenu> kept_menu(LibraryConnectionCell& cell) {
  const std::shared_ptr<ConnectionPart> part = cell.part(&kept_menu_detail::kPartKey);
  // Null instead of menu_of's throw lets menu_beside_long_store give up and its caller wait for
  // the lock.
  if (!part) return nullptr;
  return kept_menu_detail::menu_of(part);
}

}  // namespace quill::core
