/*
 * Reads, writes and empties the table through which a kept menu catches up with the library.
 * Writing puts a head row first, carrying the old generation and a fresh random one, then moves
 * the library to the new one; detail rows follow their head in `seq` order. Reading walks the same
 * order from the head that starts at the caller's generation, and gives up with none wherever the
 * chain or a row cannot be followed.
 */
#include "library_db/store/menu_changes.hpp"

#include "core_error/core_error.hpp"

namespace quill::core {

std::optional<std::vector<MenuChange>> read_menu_changes(SqliteDb& db, std::int64_t from,
                                                         std::int64_t to, std::size_t limit) {
  try {
    std::int64_t first = 0;
    {
      CachedStatement start = db.cached(
          "SELECT max(`seq`) FROM `menu_changes` WHERE `kind` = 0 AND `from_generation` = ?");
      start->bind_int64(1, from);
      // `max` over no matching rows still yields one row, holding null, so both checks are needed.
      // With no head starting at `from` the answer is none, even if `from` equals `to`.
      if (!start->step() || start->column_is_null(0)) return std::nullopt;
      first = start->column_int64(0);
    }
    CachedStatement rows = db.cached(
        "SELECT `kind`, `from_generation`, `to_generation`, `sign`, `path`, `artist`, `album`, "
        "`analyzed`, `video`, `usdx`, `status` FROM `menu_changes` WHERE `seq` >= ? "
        "ORDER BY `seq`");
    rows->bind_int64(1, first);
    std::vector<MenuChange> changes;
    // The generation reached so far. Generations are random, so they are compared for equality
    // only: heads 5 to 9 and 9 to 2 take it from 5 through 9 to 2.
    std::int64_t at = from;
    std::size_t read = 0;
    while (rows->step()) {
      // Heads count towards the limit too: with a limit of 3, two heads with one song each give
      // none at the fourth row.
      if (++read > limit) return std::nullopt;
      const std::int64_t kind = rows->column_int64(0);
      if (kind == static_cast<std::int64_t>(MenuChangeKind::Head)) {
        if (rows->column_is_null(1) || rows->column_int64(1) != at || rows->column_is_null(2)) {
          return std::nullopt;
        }
        at = rows->column_int64(2);
        continue;
      }
      MenuChange change;
      switch (kind) {
        case static_cast<std::int64_t>(MenuChangeKind::Song):
          change.kind = MenuChangeKind::Song;
          change.path = rows->column_text(4);
          change.artist = rows->column_text(5);
          change.album = rows->column_text(6);
          change.analyzed = rows->column_int64(7) != 0;
          change.video = rows->column_int64(8) != 0;
          change.usdx = rows->column_int64(9) != 0;
          break;
        case static_cast<std::int64_t>(MenuChangeKind::QueueRow):
          change.kind = MenuChangeKind::QueueRow;
          break;
        case static_cast<std::int64_t>(MenuChangeKind::QueueEmptied):
          change.kind = MenuChangeKind::QueueEmptied;
          break;
        // Recount lands here, as does any unknown kind.
        default:
          return std::nullopt;
      }
      const std::int64_t sign = rows->column_int64(3);
      // A null sign reads as 0, so a song or queue row without one ends the read.
      if (change.kind != MenuChangeKind::QueueEmptied && sign != 1 && sign != -1) {
        return std::nullopt;
      }
      change.sign = static_cast<int>(sign);
      change.status = rows->column_optional_text(10);
      changes.push_back(std::move(change));
    }
    if (at != to) return std::nullopt;
    return changes;
  } catch (const CoreError&) {
    // A file without the log.
    return std::nullopt;
  }
}

void log_menu_change(SqliteDb& db, MenuChangeKind kind) {
  // The old generation is read here, so this must run before the update below.
  db.cached(
        "INSERT INTO `menu_changes` (`kind`, `from_generation`, `to_generation`) "
        "SELECT 0, `value`, random() FROM `library_generation` WHERE `id` = 1")
      ->run();
  // Takes the random value back from the head just inserted, which must still be the last row: a
  // detail row has no `to_generation`.
  db.cached(
        "UPDATE `library_generation` SET `value` = (SELECT `to_generation` FROM `menu_changes` "
        "WHERE `seq` = (SELECT max(`seq`) FROM `menu_changes`))")
      ->run();
  if (kind == MenuChangeKind::Head) return;
  CachedStatement row = db.cached("INSERT INTO `menu_changes` (`kind`) VALUES (?)");
  row->bind_int64(1, static_cast<std::int64_t>(kind));
  row->run();
}

void forget_menu_changes(SqliteDb& db) noexcept {
  try {
    // An empty log is left as it is: the delete would write to the file all the same.
    bool any = false;
    {
      CachedStatement rows = db.cached("SELECT EXISTS (SELECT 1 FROM `menu_changes`)");
      any = rows->step() && rows->column_int64(0) != 0;
    }
    if (any) db.cached("DELETE FROM `menu_changes`")->run();
  } catch (const CoreError&) {
    // A file without the log.
  }
}

}  // namespace quill::core
