#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core_error/core_error.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/held_part.hpp"

namespace quill::core {

// The last menu text of a connection that may be brought up to date, with the generation it
// shows: read and written without the library lock, which a scan's long store holds for seconds
// at a time (library_menu.hpp). Any thread.
class LastMenuText {
 public:
  struct Text {
    std::shared_ptr<const std::string> text;
    std::int64_t generation = 0;
  };
  std::optional<Text> get() const {
    const std::lock_guard lock(mutex_);
    return last_;
  }
  void set(std::shared_ptr<const std::string> text, std::int64_t generation) {
    const std::lock_guard lock(mutex_);
    last_ = Text{std::move(text), generation};
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    last_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Text> last_;
};

// The library menu's JSON text as a connection keeps it between requests (library_menu.hpp).
// Guarded by the library lock, but for `last`.
struct KeptMenu {
  // The library generation that the text the open took aside (clean_shutdown.hpp) shows; none
  // when no text was taken. Set by the open, before the menu is shared; read without the lock.
  std::optional<std::int64_t> opened;
  // The library file beside which that text lies; set with `opened`.
  std::string file;
  // That text as last read from its file, while an answer still holds it: it is not kept
  // between requests (the file gives it again), so that the text does not stay in memory beside
  // the listing index once the page has it.
  std::weak_ptr<const std::string> taken;
  // The text last answered, which shows the library at generation `counted`, and whether it may
  // be brought up to date from the log of changes (menu_changes.hpp).
  std::shared_ptr<const std::string> text;
  std::optional<std::int64_t> counted;
  bool updatable = false;
  // The text last kept or brought forward that may be brought up to date; newer than `text`
  // when brought forward beside a long store.
  LastMenuText last;
};

namespace kept_menu_detail {
// The key of the kept menu's part, and the menu of a part of that key. Throws CoreError when the
// cell keeps no menu (register_kept_menu, library_menu.hpp, was not called for it).
extern const char kPartKey;
const std::shared_ptr<KeptMenu>& menu_of(const std::shared_ptr<ConnectionPart>& part);
const std::shared_ptr<KeptMenu>& menu_of(const ConnectionPart& part);
inline constexpr HeldPart<KeptMenu> kPart{&kPartKey, &menu_of};
// The part of a new connection of the library file `file` (empty: none), with the generation of
// the menu text the open took aside.
std::shared_ptr<ConnectionPart> new_part(const std::string& file);
}  // namespace kept_menu_detail

// The menu the connection keeps, without the library lock: for its `last` text. Any thread.
std::shared_ptr<KeptMenu> kept_menu(LibraryConnectionCell& cell);

// `cell.with`, with the menu the connection keeps as well. The menu outlives the call for as long
// as the caller keeps the pointer; its fields are read and written under the lock only.
template <class Fn>
decltype(auto) with_menu(LibraryConnectionCell& cell, Fn&& fn) {
  return with_held_part(cell, kept_menu_detail::kPart, std::forward<Fn>(fn));
}

// `with_menu`, unless a long store runs: then none, without waiting for the library lock
// (LibraryConnectionCell::with_unless_long_store).
template <class Fn>
auto with_menu_unless_long_store(LibraryConnectionCell& cell, Fn&& fn) {
  return with_held_part_unless_long_store(cell, kept_menu_detail::kPart, std::forward<Fn>(fn));
}

}  // namespace quill::core
