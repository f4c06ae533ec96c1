/*
 * Gives media-server tests a throwaway library and the network settings for syncing into it.
 * Building a RemoteLibrary points the data path at its own temporary directory and installs a new
 * database there as the library connection. After a sync, the readers look up what was stored,
 * partly through a second connection to the same songs.db, and flatten it into maps and strings
 * that a test can compare.
 */
#include "remote_library.hpp"

#include "config/config_file.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/remote_songs.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "support/fake_http_server.hpp"

namespace quill::test {

namespace fs = std::filesystem;

std::string jpeg_image(std::string_view text) {
  return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(text);
}

core::RemoteNetwork quick_network() {
  using namespace std::chrono_literals;
  core::RemoteNetwork network;
  network.api = {.connect = 10s, .head = 20s, .stall = 20s, .body = 30s};
  network.media = {.connect = 10s, .head = std::nullopt, .stall = 20s, .body = 30s};
  network.ca_file = test_ca().ca_certificate;
  return network;
}

core::RemoteNetwork impatient_network() {
  using namespace std::chrono_literals;
  core::RemoteNetwork network = quick_network();
  // Connect and body limits keep their quick_network() values, and media.head stays unset.
  network.api.head = 1s;
  network.api.stall = 1s;
  network.media.stall = 1s;
  return network;
}

// env_ is built from dir_, so dir_ must stay declared before it. Creating the cache also creates
// its parent, the data directory, before the database file is opened in it.
RemoteLibrary::RemoteLibrary() : env_("QUILLBORANT_DATA_PATH", (dir_ / "data").string()) {
  fs::create_directories(cache());
  core::install_library_connection(core::open_library_db(data() / "songs.db"));
}

core::SyncContext RemoteLibrary::fresh_scan() const {
  return {.cache_dir = cache(), .generation = core::next_scan_generation()};
}

std::map<std::string, core::Song> RemoteLibrary::songs(const std::string& kind) const {
  std::map<std::string, core::Song> out;
  core::SqliteDb db = core::SqliteDb::open((data() / "songs.db").string(), false);
  core::Statement statement =
      db.prepare("SELECT file_hash FROM songs WHERE json_extract(payload, '$.origin.kind') = ?");
  statement.bind_text(1, kind);
  std::vector<std::string> hashes;
  while (statement.step()) hashes.push_back(statement.column_text(0));
  for (const core::Song& song : core::get_songs_by_hashes(hashes)) {
    std::visit(
        [&](const auto& origin) {
          // Origin types without an item_id are left out at compile time; if two songs share an
          // item_id, emplace keeps the first.
          if constexpr (requires { origin.item_id; }) out.emplace(origin.item_id, song);
        },
        song.origin.item);
  }
  return out;
}

std::vector<std::string> RemoteLibrary::playlists() const {
  core::SqliteDb db = core::SqliteDb::open((data() / "songs.db").string(), false);
  // The LEFT JOINs keep a playlist without songs, as one row with a null item. Ordering by id
  // first puts a playlist's rows together, which the grouping below relies on.
  core::Statement statement = db.prepare(
      "SELECT playlists.id, playlists.name, json_extract(songs.payload, '$.origin.item_id') FROM "
      "playlists LEFT JOIN playlist_songs ON playlist_songs.playlist_id = playlists.id LEFT JOIN "
      "songs ON songs.id = playlist_songs.song_id ORDER BY playlists.id, "
      "playlist_songs.position");
  std::vector<std::string> out;
  std::string current;
  while (statement.step()) {
    const std::string id = statement.column_text(0);
    // A changed id starts a new line: rows (3, Mix, a) and (3, Mix, b) become "3 Mix: a b", and an
    // empty playlist stays "3 Mix:".
    if (out.empty() || id != current) {
      out.push_back(id + " " + statement.column_text(1) + ":");
      current = id;
    }
    if (!statement.column_is_null(2)) out.back() += " " + statement.column_text(2);
  }
  return out;
}

std::int64_t RemoteLibrary::meta_count() const {
  return core::load_library_meta().scan_count;
}

void RemoteLibrary::configure(const core::LibrarySource& source) const {
  core::AppConfig config = core::default_app_config();
  config.library_source = source;
  core::save_app_config(config);
}

}  // namespace quill::test
