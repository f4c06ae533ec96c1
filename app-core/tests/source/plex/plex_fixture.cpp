/*
 * Supplies the Plex library tests with sample cover images, a fake server, a fresh song database
 * and ways to read the result back. The constructor installs the library connection, a test then
 * builds a source and syncs it, and the inspection methods open the same database file separately.
 * They return plain containers, so tests can compare whole results at once.
 */
#include "source/plex/plex_fixture.hpp"

#include "library_db/library_connection.hpp"
#include "library_db/records/song_records.hpp"
#include "song/song.hpp"

namespace quill::core::plex_test {

// The tag is appended as the last byte, so covers with different tags have different contents.
std::string jpeg_bytes(char tag) {
  return std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-cover-" + tag;
}

std::string png_bytes() {
  return std::string("\x89PNG\r\n\x1A\n", 8) + "png-cover";
}

std::string webp_bytes() {
  // The length of 16 is required: the size field contains zero bytes, and without it the string
  // would end after five bytes.
  return std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + "webp-cover";
}

// dir_ is used to initialise env_, so the class must declare it first.
PlexLibraryTest::PlexLibraryTest()
    : env_("QUILLBORANT_DATA_PATH", (dir_ / "data").string()),
      server_(test::FakePlexServer::start()) {
  std::filesystem::create_directories(cache());
  install_library_connection(open_library_db(dir_ / "data" / "songs.db"));
  server_->set_sections({{"1", "Music", "artist", {}}});
}

PlexSourceConfig PlexLibraryTest::config(std::vector<std::string> sections) const {
  return PlexSourceConfig{.base_url = server_->base_url(),
                          .server_name = "Fake Plex",
                          .machine_id = "fake-machine",
                          .username = "ann",
                          .access_token = "server-token",
                          .client_id = "client-1",
                          .section_ids = std::move(sections)};
}

std::unique_ptr<PlexSource> PlexLibraryTest::source(std::vector<std::string> sections) const {
  return std::make_unique<PlexSource>(config(std::move(sections)), network_);
}

// Takes a new generation number for every run, so repeated syncs in one test count as separate
// scans.
void PlexLibraryTest::sync(PlexSource& source) {
  source.sync({.cache_dir = cache(), .generation = next_scan_generation()});
}

SqliteDb PlexLibraryTest::inspect() const {
  return SqliteDb::open((dir_ / "data" / "songs.db").string(), false);
}

std::map<std::string, Song> PlexLibraryTest::songs() const {
  SqliteDb db = inspect();
  Statement statement = db.prepare("SELECT payload FROM songs");
  std::map<std::string, Song> out;
  while (statement.step()) {
    Song song = read_song_json(statement.column_text(0));
    const auto* origin = song.origin.as<SongOrigin::Plex>();
    // Songs without a Plex origin are keyed by path. The key is a separate string, so moving the
    // song does not affect it. If a key repeats, the first row stays.
    out.emplace(origin ? origin->item_id : song.path.string(), std::move(song));
  }
  return out;
}

// Ids come in the map's text order, so "10" sorts before "9".
std::vector<std::string> PlexLibraryTest::item_ids() const {
  std::vector<std::string> ids;
  for (const auto& [id, song] : songs()) ids.push_back(id);
  return ids;
}

std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>
PlexLibraryTest::playlists() const {
  SqliteDb db = inspect();
  Statement list = db.prepare("SELECT id, name FROM playlists ORDER BY id");
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> out;
  while (list.step())
    out.emplace_back(list.column_text(0), list.column_text(1), std::vector<std::string>{});
  // Entries are fetched in a second pass, one query per playlist, in stored position order. The
  // join leaves out entries whose song row does not exist.
  for (auto& [id, name, items] : out) {
    Statement entries = db.prepare(
        "SELECT json_extract(songs.payload, '$.origin.item_id') FROM playlist_songs JOIN songs ON "
        "songs.id = song_id WHERE playlist_id = ? ORDER BY position");
    entries.bind_text(1, id);
    while (entries.step()) items.push_back(entries.column_text(0));
  }
  return out;
}

std::pair<std::string, std::int64_t> PlexLibraryTest::meta() const {
  SqliteDb db = inspect();
  Statement statement = db.prepare("SELECT folder, scan_count FROM library_meta");
  // An empty table gives an empty folder and a count of 0.
  if (!statement.step()) return {};
  return {statement.column_text(0), statement.column_int64(1)};
}

}  // namespace quill::core::plex_test
