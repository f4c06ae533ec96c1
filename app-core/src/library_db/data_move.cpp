/*
 * Relocates the data directory or a cache directory and keeps the song database usable at its new
 * place. Both moves copy the top-level entries first and collect their names; those names later
 * decide what is deleted from the old place, so a copy that throws leaves the originals alone. The
 * data move also sends the database through SQLite's backup, corrects the cover paths inside the
 * copy, switches the process-wide connection to it and records the directory in the config, in
 * that order, before deleting. Containment tests and prefix replacement share one path splitter,
 * so they agree on what a component is.
 */
#include "library_db/data_move.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/sqlite.hpp"
#include "library_db/store/text.hpp"
#include "paths/directories.hpp"

namespace fs = std::filesystem;

namespace quill::core {

namespace {

// The same name is spelled out again in kDataMoveExtraNames and, with suffixes, in
// kDatabaseCompanions; a rename has to change all three, or the open database would be copied as a
// plain file.
constexpr std::string_view kDatabaseName = "songs.db";
// Never copied: they belong to the base directory, which stays where it is.
constexpr std::array<std::string_view, 2> kBaseOnlyNames = {"config.json", "quillborant.log"};
// Also not copied as plain files in a data move: the secret seed is read from the base
// directory only, so moving it away would lose the stored credentials; the database is copied
// through SQLite instead, as a file copy of an open database may catch it half-written.
constexpr std::array<std::string_view, 5> kDataMoveExtraNames = {
    ".secret_seed", "songs.db", "songs.db-wal", "songs.db-shm", "songs.db-journal"};
constexpr std::array<std::string_view, 3> kDatabaseCompanions = {"songs.db-wal", "songs.db-shm",
                                                                 "songs.db-journal"};

// Raises the Message kind, which backup_database relies on to tell an error that already carries
// its full text from one that still needs a prefix.
[[noreturn]] void fail(std::string text) {
  throw CoreError::message(std::move(text));
}

std::string with_error(std::string_view prefix, const fs::path& path, const std::error_code& ec) {
  return std::string(prefix) + display_path(path) + ": " + ec.message();
}

// One path split into components, with the end offset of each in the text.
struct Components {
  // The parts are views into the text that was split, so that text must outlive this object.
  std::vector<std::string_view> parts;
  // Runs parallel to `parts`: ends[i] is the offset just past parts[i], which lets
  // replace_path_prefix cut the original text after a matched prefix.
  std::vector<std::size_t> ends;
};

// A leading slash becomes a component of its own, so "/a" and "a" differ. For example "/a//b/./c/"
// gives the parts "/", "a", "b", "c" with the ends 1, 2, 5, 9: the empty piece between the double
// slashes and the inner "." are skipped, but the offsets still count them.
Components split_components(std::string_view text) {
  Components out;
  std::size_t at = 0;
  if (!text.empty() && text.front() == '/') {
    out.parts.push_back("/");
    out.ends.push_back(1);
    at = 1;
  }
  while (at < text.size()) {
    // Without a further slash find gives npos, and the minimum turns that into the end of the
    // text.
    const std::size_t next = std::min(text.find('/', at), text.size());
    const std::string_view part = text.substr(at, next - at);
    const bool at_start = out.parts.empty();
    if (!part.empty() && !(part == "." && !at_start)) {
      out.parts.push_back(part);
      out.ends.push_back(next);
    }
    at = next + 1;
  }
  return out;
}

bool starts_with_components(const Components& path, const Components& prefix) {
  // The size test must come first: std::equal walks the whole prefix and would read past the end
  // of a shorter path.
  return path.parts.size() >= prefix.parts.size() &&
         std::equal(prefix.parts.begin(), prefix.parts.end(), path.parts.begin());
}

bool same_components(std::string_view a, std::string_view b) {
  return split_components(a).parts == split_components(b).parts;
}

// Compares the exact file name, case included.
bool is_named(const fs::path& name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name.native()) != names.end();
}

template <std::size_t N>
std::span<const std::string_view> names_of(const std::array<std::string_view, N>& names) {
  return std::span<const std::string_view>(names);
}

// The exclusions apply to top-level names only; a config.json deeper down is copied with its
// directory. The names are returned only when every copy succeeded, since callers delete the
// originals by this list. A source that is no directory gives an empty list, not an error.
std::vector<fs::path> copy_entries(const fs::path& source, const fs::path& destination,
                                   bool skip_data_only) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return {};
  fs::directory_iterator it(source, ec);
  if (ec) fail(with_error("failed reading current data path ", source, ec));
  std::vector<fs::path> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) fail("failed reading data path entry: " + ec.message());
    const fs::path name = it->path().filename();
    if (is_named(name, names_of(kBaseOnlyNames))) continue;
    if (skip_data_only && is_named(name, names_of(kDataMoveExtraNames))) continue;
    copy_path_recursive(it->path(), destination / name);
    names.push_back(name);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
  // finished. Without this check a partial listing would pass for a complete one.
  if (ec) fail("failed reading data path entry: " + ec.message());
  return names;
}

// Removes what stands at `destination`, or makes its parent.
void clear_destination(const fs::path& destination) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and is removed.
  if (fs::exists(fs::symlink_status(destination, ec))) {
    if (fs::is_directory(destination, ec)) {
      fs::remove_all(destination, ec);
    } else {
      fs::remove(destination, ec);
    }
    if (ec) fail(with_error("failed clearing destination ", destination, ec));
    return;
  }
  const fs::path parent = destination.parent_path();
  if (parent.empty()) return;
  fs::create_directories(parent, ec);
  if (ec) fail(with_error("failed creating destination parent ", parent, ec));
}

// Copies a live database consistently: SQLite's backup reads one snapshot, whatever the
// library connection writes meanwhile. Gives false when there is no database to copy.
bool backup_database(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return false;
  for (const fs::path& file :
       {destination, fs::path(destination.native() + "-wal"),
        fs::path(destination.native() + "-shm"), fs::path(destination.native() + "-journal")}) {
    // Leftover companions go too: SQLite could otherwise take an old WAL or journal as belonging
    // to the new database. Removing a file that does not exist sets no error.
    fs::remove(file, ec);
    if (ec) fail(with_error("failed clearing destination ", file, ec));
  }
  const std::string failed =
      "failed copying " + display_path(source) + " -> " + display_path(destination) + ": ";
  try {
    SqliteDb from = SqliteDb::open(source.native(), false);
    SqliteDb to = SqliteDb::open(destination.native(), true);
    sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (backup == nullptr) fail(failed + sqlite3_errmsg(to.handle()));
    // A page count of -1 copies all remaining pages in this one call, so success is SQLITE_DONE
    // and not SQLITE_OK.
    const int step = sqlite3_backup_step(backup, -1);
    // Finish is called even after a failed step, because it releases the backup object; its errors
    // are left on the destination handle, where the message is read.
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK) {
      fail(failed + sqlite3_errmsg(to.handle()));
    }
  } catch (const CoreError& error) {
    // Message errors, such as those raised just above, pass unchanged, so the "failed copying"
    // prefix is not added twice.
    if (error.kind() == CoreError::Kind::Message) throw;
    fail(failed + error.what());
  }
  return true;
}

}  // namespace

fs::path normalize_data_path(const fs::path& path) {
  if (path.empty()) fail("data_path cannot be empty");
  if (path.is_absolute()) return path;
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  if (ec) fail("failed to resolve relative data_path: " + ec.message());
  // Only joins: ".." components stay in the result, and links are not resolved.
  return current / path;
}

bool same_location(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const fs::path canonical_a = fs::canonical(a, ec_a);
  const fs::path canonical_b = fs::canonical(b, ec_b);
  // canonical fails for a path that does not exist, so a target still to be created is compared by
  // its text.
  if (!ec_a && !ec_b) return same_components(canonical_a.native(), canonical_b.native());
  return same_components(a.native(), b.native());
}

// Whole components are compared, so "/data2" is not inside "/data", while "/data" is inside
// itself. As ".." is not resolved, "/data/../x" counts as inside "/data".
bool path_lies_inside(std::string_view path, std::string_view directory) {
  return starts_with_components(split_components(path), split_components(directory));
}

fs::path move_data_path(const fs::path& requested) {
  const fs::path current = data_dir();
  const fs::path target = normalize_data_path(requested);
  const auto record_data_path = [&] {
    update_app_config([&](AppConfig& config) { config.data_path = target; });
  };

  if (same_location(current, target)) {
    const fs::path base = default_data_dir();
    // The directory is already in use, but stored covers may still point below the base directory;
    // they are redirected here. When the target is the base itself there is nothing to redirect.
    if (!same_location(target, base)) {
      rewrite_song_paths_in_db(target / kDatabaseName, base, target);
    }
    record_data_path();
    reopen_library_after_move(target);
    return target;
  }

  // Also through links: copying a directory into itself would never end.
  std::error_code ec;
  const fs::path resolved_current = fs::weakly_canonical(current, ec);
  // weakly_canonical accepts a target that does not exist yet. With "/link" pointing to "/data", a
  // target of "/link/new" resolves to "/data/new" and is refused although its text looks
  // unrelated. If resolving fails, the comparison of the texts alone decides.
  const fs::path resolved_target = ec ? fs::path() : fs::weakly_canonical(target, ec);
  if (path_lies_inside(target.native(), current.native()) ||
      (!ec && path_lies_inside(resolved_target.native(), resolved_current.native()))) {
    fail("new data_path cannot be inside current data path");
  }

  fs::create_directories(target, ec);
  if (ec) fail(with_error("failed creating new data path ", target, ec));

  std::vector<fs::path> names = copy_entries(current, target, /*skip_data_only=*/true);
  // The database joins the list of names to delete only when it was really copied.
  if (backup_database(current / kDatabaseName, target / kDatabaseName)) {
    names.emplace_back(kDatabaseName);
    // Its companions hold nothing once the old connection is closed; they go with it.
    for (std::string_view companion : kDatabaseCompanions) names.emplace_back(companion);
  }
  // Works on the copy before the library connection opens it; the original keeps its old cover
  // paths and still fits the old directory if a later step fails.
  rewrite_song_paths_in_db(target / kDatabaseName, current, target);
  // Must come before the deletion below: installing the new connection closes the old one, which
  // still has the original database open. Without a copied database this creates an empty one.
  reopen_library_after_move(target);
  // When data_path cannot be recorded, the next start still uses the old place: its entries
  // must stay.
  record_data_path();
  remove_copied_entries(current, names);
  return target;
}

void move_cache_dir(const fs::path& current, const fs::path& requested) {
  std::error_code ec;
  // Nothing is copied or deleted here. For one and the same place, going on would delete the only
  // copy of the entries.
  if (same_location(current, requested) || !fs::is_directory(current, ec)) {
    fs::create_directories(requested, ec);
    if (ec) fail(with_error("failed creating cache path ", requested, ec));
    return;
  }
  if (path_lies_inside(requested.native(), current.native())) {
    fail("new cache path cannot be inside current cache path");
  }
  fs::create_directories(requested, ec);
  if (ec) fail(with_error("failed creating cache path ", requested, ec));
  // Entries such as ".secret_seed" or "songs.db" have no special meaning in a cache, so just the
  // base-only names are held back.
  const std::vector<fs::path> names = copy_entries(current, requested, /*skip_data_only=*/false);
  remove_copied_entries(current, names);
}

std::vector<fs::path> copy_data_entries(const fs::path& source, const fs::path& destination) {
  return copy_entries(source, destination, /*skip_data_only=*/false);
}

void copy_path_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // Reads the type without following links; otherwise a link to a directory would be copied as a
  // full tree.
  const fs::file_status status = fs::symlink_status(source, ec);
  if (ec) fail(with_error("failed reading metadata for ", source, ec));

  if (fs::is_symlink(status)) {
    clear_destination(destination);
    const fs::path target = fs::read_symlink(source, ec);
    if (ec) fail(with_error("failed reading symlink ", source, ec));
    std::error_code kind_ec;
    // This check does follow the link, to choose the kind of link to create. It has its own error
    // code, so a dangling link is not a failure and is recreated as a file link.
    if (fs::is_directory(source, kind_ec)) {
      fs::create_directory_symlink(target, destination, ec);
      if (ec) fail(with_error("failed creating symlink dir ", destination, ec));
    } else {
      fs::create_symlink(target, destination, ec);
      if (ec) fail(with_error("failed creating symlink file ", destination, ec));
    }
    return;
  }

  if (fs::is_directory(status)) {
    fs::create_directories(destination, ec);
    if (ec) fail(with_error("failed creating destination directory ", destination, ec));
    fs::directory_iterator it(source, ec);
    if (ec) fail(with_error("failed reading directory ", source, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Entries already in the destination directory that have no counterpart in the source are
      // left as they are.
      copy_path_recursive(it->path(), destination / it->path().filename());
    }
    if (ec) fail("failed reading directory entry: " + ec.message());
    return;
  }

  // copy_file without options reports an error when the destination exists, so the old entry has
  // to go first.
  clear_destination(destination);
  fs::copy_file(source, destination, ec);
  if (ec) {
    fail("failed copying " + display_path(source) + " -> " + display_path(destination) + ": " +
         ec.message());
  }
}

// Works from the names and not from a fresh listing, so whatever was not copied, such as the
// secret seed, stays in the directory.
void remove_copied_entries(const fs::path& directory, const std::vector<fs::path>& names) {
  for (const fs::path& name : names) {
    const fs::path entry = directory / name;
    std::error_code ec;
    if (fs::is_directory(entry, ec)) {
      // remove_all takes a link to a directory away as a link, leaving its target alone.
      fs::remove_all(entry, ec);
    } else if (fs::exists(entry, ec)) {
      fs::remove(entry, ec);
    }
  }
}

void rewrite_songs_db_paths(const fs::path& old_dir, const fs::path& new_dir) {
  // The file is chosen by data_dir() at the moment of the call, not by either argument.
  rewrite_song_paths_in_db(data_dir() / kDatabaseName, old_dir, new_dir);
}

// Changes the path in both places a song keeps it, the album_art_path column and the field of that
// name in the JSON payload. Each is tested on its own, so one may change without the other. Paths
// are matched as written: a stored path that reaches `old_dir` through a link is not recognised.
void rewrite_song_paths_in_db(const fs::path& db_file, const fs::path& old_dir,
                              const fs::path& new_dir) {
  std::error_code ec;
  if (!fs::is_regular_file(db_file, ec)) return;
  if (same_location(old_dir, new_dir)) return;
  std::string text;
  try {
    text = library_db_path_text(db_file);
  } catch (const CoreError& error) {
    fail("failed resolving songs db path " + display_path(db_file) + ": " + error.what());
  }
  std::optional<SqliteDb> db;
  try {
    db.emplace(SqliteDb::open(text, false));
  } catch (const CoreError& error) {
    // Opened without the create flag and without open_library_db, so no migration runs here.
    fail("failed opening songs db " + display_path(db_file) + ": " + error.what());
  }
  // The library connection may have the same file open and write to it meanwhile.
  sqlite3_busy_timeout(db->handle(), 5000);

  // A row to be written back, with its final values; an empty `cover` is stored as NULL.
  struct Change {
    std::int64_t id;
    std::optional<std::string> cover;
    std::string payload;
  };
  try {
    Transaction transaction(*db);
    try {
      // Changes are collected first and written after the read statement is gone, because SQLite
      // leaves it undefined whether a running SELECT sees rows updated under it.
      std::vector<Change> changes;
      {
        Statement read = db->prepare(
            "SELECT `songs`.`id`, `songs`.`album_art_path`, `songs`.`payload` FROM `songs`");
        while (read.step()) {
          Change change{read.column_int64(0), read.column_optional_text(1), read.column_text(2)};
          bool changed = false;
          if (change.cover) {
            if (auto moved = replace_path_prefix(*change.cover, old_dir, new_dir)) {
              change.cover = std::move(moved);
              changed = true;
            }
          }
          try {
            json::Value payload = json::parse(change.payload);
            if (payload.is_object()) {
              json::Value* cover = payload.as_object().find("album_art_path");
              if (cover != nullptr && cover->is_string()) {
                if (auto moved = replace_path_prefix(cover->as_string(), old_dir, new_dir)) {
                  *cover = json::Value(std::move(*moved));
                  // The payload is serialised again only when its cover path moved; otherwise the
                  // stored text is kept as it was.
                  change.payload = json::to_text(payload);
                  changed = true;
                }
              }
            }
          } catch (const json::Error&) {
            // A payload that is not JSON stays byte for byte.
          }
          if (changed) changes.push_back(std::move(change));
        }
      }
      // The songs_fts index covers title, artist and album, none of which is touched, so it needs
      // no update alongside.
      Statement update = db->prepare(
          "UPDATE `songs` SET `album_art_path` = ?, `payload` = ? WHERE (`songs`.`id` = ?)");
      for (const Change& change : changes) {
        update.bind_optional_text(1, change.cover);
        update.bind_text(2, change.payload);
        update.bind_int64(3, change.id);
        update.run();
        // SQLite refuses new bindings on a statement that was stepped and not reset, so each round
        // ends with a reset.
        update.reset();
      }
      transaction.commit();
    } catch (...) {
      // Catches every exception type, so that the database keeps either all the new paths or none;
      // the outer handler then adds the message text to a CoreError.
      transaction.rollback();
      throw;
    }
  } catch (const CoreError& error) {
    fail(std::string("failed rewriting songs db paths: ") + error.what());
  }
}

std::optional<std::string> replace_path_prefix(std::string_view path, const fs::path& old_dir,
                                               const fs::path& new_dir) {
  const Components components = split_components(path);
  const Components prefix = split_components(old_dir.native());
  // An empty prefix would match every path, so it is ruled out first.
  if (prefix.parts.empty() || !starts_with_components(components, prefix)) return std::nullopt;
  // Moving "/old/covers/a.png" from "/old" to "/new": the prefix has two parts, "/" and "old",
  // ends[1] is 4, and the rest "/covers/a.png" loses its slash and is joined as
  // "/new/covers/a.png".
  std::string_view rest = path.substr(components.ends[prefix.parts.size() - 1]);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string moved = display_path(new_dir);
  if (rest.empty()) return moved;
  // A new directory of "/" already ends in a separator and gets no second one.
  if (moved.empty() || moved.back() != '/') moved += '/';
  moved += rest;
  return moved;
}

void reopen_library_after_move(const fs::path& new_dir) {
  std::optional<SqliteDb> db;
  try {
    // The new database is opened and migrated in full before the installed connection is touched,
    // so a failure here leaves the program on the old one.
    db.emplace(open_library_db(new_dir / kDatabaseName));
  } catch (const CoreError& error) {
    fail(std::string("failed opening migrated songs db: ") + error.what());
  }
  install_library_connection(std::move(*db));
}

}  // namespace quill::core
