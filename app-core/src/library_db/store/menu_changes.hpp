#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library_db/store/sqlite.hpp"

namespace quill::core {

// The log of what each change of the library did to the menu's counts, kept in `menu_changes`
// by the triggers that move the library generation on (connection.cpp). A kept menu of
// generation G is brought up to date from the rows after the head whose generation before is G,
// as long as each head follows on from the one before and the last one ends at the library's
// generation now.
enum class MenuChangeKind : std::uint8_t {
  Head = 0,          // one change: the generation before and after it
  Song = 1,          // a song taken out of the menu (sign -1) or put in (+1)
  QueueRow = 2,      // a queue row taken out or put in, for the queue's own totals
  Recount = 3,       // a change the log does not describe
  QueueEmptied = 4,  // every queue row removed
};

// Changes beyond this many rows are not followed, and a store of more is not logged row by row:
// the menu is counted instead, which takes about as long.
constexpr std::size_t kMenuChangesFollowed = 200'000;

struct MenuChange {
  MenuChangeKind kind = MenuChangeKind::Head;
  int sign = 0;
  std::string path;
  std::string artist;
  std::string album;
  bool analyzed = false;
  bool video = false;
  bool usdx = false;
  std::optional<std::string> status;  // the song's queue row's status (or the row's own)
};

// The changes, Head rows left out, that lead the library from generation `from` to `to`; none
// when the log holds no unbroken chain between them, more than `limit` rows, or a change it
// does not describe. Library lock held by the caller. Never throws.
std::optional<std::vector<MenuChange>> read_menu_changes(SqliteDb& db, std::int64_t from,
                                                         std::int64_t to, std::size_t limit);

// Logs one change of `kind` with a head that moves the generation on (a head alone for Head), for
// a change whose rows the caller writes with the triggers off. Throws CoreError. Library lock
// held by the caller, inside its transaction.
void log_menu_change(SqliteDb& db, MenuChangeKind kind);

// Empties the log, once no kept menu needs it. Library lock held by the caller. Never throws.
void forget_menu_changes(SqliteDb& db) noexcept;

}  // namespace quill::core
