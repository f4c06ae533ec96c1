#include "library_db/menu/kept_menu.hpp"

#include <utility>

#include "library_db/menu/library_menu.hpp"
#include "library_db/store/clean_shutdown.hpp"
#include "log/log.hpp"

namespace quill::core {

namespace {

// Leaves beside `file` the menu text of the library as the run ends, when the connection holds
// it: the one taken at the open when nothing changed since, the one last answered, or either of
// them brought up to date from the log of changes. Gives whether it did; removes any other.
bool keep_menu_for_next_run(SqliteDb& db, const KeptMenu& menu,
                            const std::optional<std::int64_t>& now, const std::string& file) {
  try {
    if (now && menu.opened == now && restore_taken_menu(file)) return true;
    if (now && menu.text && menu.counted == now) {
      keep_menu_text(file, *menu.text, *now, menu.updatable);
      return true;
    }
    if (now) {
      if (std::optional<std::string> updated = kept_menu_brought_up_to_date(db, menu, *now, file)) {
        keep_menu_text(file, *updated, *now, true);
        return true;
      }
    }
  } catch (const CoreError& error) {
    log_warn(std::string("[library] could not keep the menu for the next run: ") + error.what());
  }
  drop_kept_menu(file);
  return false;
}

class KeptMenuPart final : public ConnectionPart {
 public:
  explicit KeptMenuPart(const std::string& file) : menu(std::make_shared<KeptMenu>()) {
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
  return static_cast<const KeptMenuPart&>(*part).menu;
}

}  // namespace kept_menu_detail

void register_kept_menu(LibraryConnectionCell& cell) {
  ConnectionPartKind kind;
  kind.key = &kept_menu_detail::kPartKey;
  kind.made_for = [](SqliteDb&, const std::string& file) {
    return std::make_shared<KeptMenuPart>(file);
  };
  kind.on_clean_end = [](ConnectionPart& part, SqliteDb& db,
                         const std::optional<std::int64_t>& generation, const std::string& file) {
    return keep_menu_for_next_run(db, *static_cast<KeptMenuPart&>(part).menu, generation, file);
  };
  cell.register_part(std::move(kind));
}

std::shared_ptr<KeptMenu> kept_menu(LibraryConnectionCell& cell) {
  const std::shared_ptr<ConnectionPart> part = cell.part(&kept_menu_detail::kPartKey);
  if (!part) return nullptr;
  return kept_menu_detail::menu_of(part);
}

}  // namespace quill::core
