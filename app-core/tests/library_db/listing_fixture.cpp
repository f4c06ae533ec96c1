/*
 * Creates songs.db in a temporary directory, installs it as the process-wide library connection,
 * and fills it with songs, queue rows, playlists and meta data. Songs, queue and meta go through
 * the core record functions, while playlists are written with plain SQL on the installed
 * connection. Call add before playlist, because playlist finds its songs by path in the songs
 * table.
 */
#include "library_db/listing_fixture.hpp"

#include "blake3/blake3.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"

namespace quill::test {

core::Song make_song(std::string path, std::string title, std::string artist, std::string album) {
  core::Song song;
  // The hash must be taken before the next line moves path away. It covers the path text, not any
  // file content, so equal paths give equal hashes.
  song.file_hash = core::hex_prefix_32(core::blake3_hash(path));
  song.path = std::move(path);
  song.title = std::move(title);
  song.artist = std::move(artist);
  song.album = std::move(album);
  song.duration_secs = 180.0;
  return song;
}

ListingLibrary::ListingLibrary() {
  core::install_library_connection(core::open_library_db(dir_ / "songs.db"));
}

void ListingLibrary::add(const std::vector<core::Song>& songs) {
  core::insert_songs_batch(songs);
}

void ListingLibrary::queue(std::string_view file_hash, std::string_view status) {
  core::upsert_queue_entry(file_hash, status, std::nullopt, std::nullopt);
}

void ListingLibrary::playlist(std::string_view id, std::string_view name,
                              const std::vector<std::string>& paths) {
  core::with_library_connection([&](core::SqliteDb& db) {
    core::Statement insert = db.prepare("INSERT INTO playlists (id, name) VALUES (?, ?)");
    insert.bind_text(1, id);
    insert.bind_text(2, name);
    insert.run();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // The INSERT takes its row from a SELECT, so a path not in songs adds nothing and raises no
      // error. Its position stays unused: for paths a, missing, c the members get positions 0 and
      // 2.
      core::Statement member = db.prepare(
          "INSERT INTO playlist_songs (playlist_id, song_id, position) "
          "SELECT ?, id, ? FROM songs WHERE path = ?");
      member.bind_text(1, id);
      member.bind_int64(2, static_cast<std::int64_t>(i));
      member.bind_text(3, paths[i]);
      member.run();
    }
  });
}

void ListingLibrary::set_meta(std::string_view folder, std::int64_t scan_count) {
  core::set_library_meta(folder, scan_count);
}

void ListingLibrary::exec(const std::string& sql) {
  core::with_library_connection([&](core::SqliteDb& db) { db.exec(sql.c_str()); });
}

std::vector<std::string> titles(const std::vector<core::Song>& songs) {
  std::vector<std::string> out;
  for (const auto& song : songs) out.push_back(song.title);
  return out;
}

}  // namespace quill::test
