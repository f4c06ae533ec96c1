/*
 * Stores playlists with replace_playlists and reads the tables back through SQL, to pin down which
 * playlists and entries are kept, under which names and at which positions. Songs go in first,
 * because an entry is stored by finding the song it names: by its path, or by its item id when an
 * origin kind is given. What one call stores is the starting state of the next, so the later tests
 * store a first set and then check what a failing, an empty or a partly keeping call leaves of it.
 */
#include "library_db/records/playlists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "library_fixture.hpp"

namespace quill::core {
namespace {

using test::make_song;

class PlaylistsTest : public test::LibraryTest {
 protected:
  // (playlist id, song path, position) in playlist and position order.
  using Entry = std::tuple<std::string, std::string, std::int64_t>;
  // Reads on a connection apart from the library's own, so it sees what was committed. The join
  // leaves out an entry whose song row is gone.
  std::vector<Entry> stored_entries() const {
    SqliteDb db = inspect();
    Statement statement = db.prepare(
        "SELECT playlist_id, songs.path, position FROM playlist_songs JOIN songs ON songs.id = "
        "song_id ORDER BY playlist_id, position");
    std::vector<Entry> entries;
    while (statement.step()) {
      entries.emplace_back(statement.column_text(0), statement.column_text(1),
                           statement.column_int64(2));
    }
    return entries;
  }
  std::vector<std::pair<std::string, std::string>> stored_playlists() const {
    SqliteDb db = inspect();
    Statement statement = db.prepare("SELECT id, name FROM playlists ORDER BY id");
    std::vector<std::pair<std::string, std::string>> playlists;
    while (statement.step()) {
      playlists.emplace_back(statement.column_text(0), statement.column_text(1));
    }
    return playlists;
  }
};

// The name loses its surrounding white space, Unicode spaces included, while the id " id " keeps
// its blanks. A playlist with an empty id or a blank name is left out whole.
TEST_F(PlaylistsTest, MatchesPathsExactlyAndSkipsRepeatsAndUnknownEntries) {
  const std::vector<Song> songs{make_song(1, "/m/p1.mp3"), make_song(3, "/m/p3.mp3")};
  insert_songs_batch(songs);
  const std::vector<SourcePlaylist> playlists{
      {" id ",
       "\u00A0 Road trip \t",
       {"/m/p1.mp3", "/m/p2.mp3", "/m/p1.mp3", "/m/p3.mp3", "/m/P3.mp3", "/m//p3.mp3"}},
      {"", "No id", {"/m/p1.mp3"}},
      {"blank", " \u3000 ", {"/m/p1.mp3"}}};
  replace_playlists(playlists, std::nullopt);

  EXPECT_EQ(stored_playlists(),
            (std::vector<std::pair<std::string, std::string>>{{" id ", "Road trip"}}));
  // Positions are indexes into the source list, so skipped entries leave gaps: p1 is at 0, the
  // unknown p2 at 1, the repeated p1 at 2, and p3 keeps 3.
  EXPECT_EQ(stored_entries(),
            (std::vector<Entry>{{" id ", "/m/p1.mp3", 0}, {" id ", "/m/p3.mp3", 3}}));
}

TEST_F(PlaylistsTest, WithAnOriginKindMatchesOnlySongsOfThatKind) {
  Song plex = make_song(1, "/remote/plex-42");
  plex.origin = SongOrigin::Plex{"42", "/parts/42", std::nullopt, std::nullopt};
  Song jellyfin = make_song(2, "/remote/jf-42");
  jellyfin.origin = SongOrigin::Jellyfin{"42", std::nullopt, std::nullopt};
  const std::vector<Song> songs{plex, jellyfin};
  insert_songs_batch(songs);

  // Both songs have item id "42", so the kind alone decides; "43" matches no song and is dropped.
  const std::vector<SourcePlaylist> playlists{{"jf:1", "Mine", {"42", "43"}}};
  replace_playlists(playlists, "jellyfin");
  EXPECT_EQ(stored_entries(), (std::vector<Entry>{{"jf:1", "/remote/jf-42", 0}}));
}

TEST_F(PlaylistsTest, AFailingCallKeepsThePlaylistsOfBefore) {
  const Song song = make_song(1, "/m/a.mp3");
  insert_songs_batch(std::span(&song, 1));
  const std::vector<SourcePlaylist> before{{"keep", "Kept", {"/m/a.mp3"}}};
  replace_playlists(before, std::nullopt);

  // The second "x" clashes with the first after the new set is begun, so the old playlists survive
  // only if the whole call is undone.
  const std::vector<SourcePlaylist> clashing{{"x", "One", {"/m/a.mp3"}}, {"x", "Two", {}}};
  EXPECT_THROW(replace_playlists(clashing, std::nullopt), CoreError);
  EXPECT_EQ(stored_playlists(),
            (std::vector<std::pair<std::string, std::string>>{{"keep", "Kept"}}));
  EXPECT_EQ(stored_entries().size(), 1u);

  replace_playlists({}, std::nullopt);
  EXPECT_TRUE(stored_playlists().empty());
  EXPECT_TRUE(stored_entries().empty());
}

TEST_F(PlaylistsTest, KeptPlaylistsStayAsStoredWhileTheOthersAreReplaced) {
  const std::vector<Song> songs{make_song(1, "/m/a.mp3"), make_song(2, "/m/b.mp3")};
  insert_songs_batch(songs);
  const std::vector<SourcePlaylist> before{{"unread", "Unread", {"/m/a.mp3", "/m/b.mp3"}},
                                           {"old", "Old", {"/m/a.mp3"}}};
  replace_playlists(before, std::nullopt);

  // A kept id wins over the new list: "unread" takes neither the new name nor the empty entry
  // list. A kept id that was not stored adds nothing.
  const std::vector<SourcePlaylist> now{{"unread", "Renamed", {}}, {"new", "New", {"/m/b.mp3"}}};
  const std::vector<std::string> kept{"unread", "never-stored"};
  replace_playlists(now, std::nullopt, kept);
  EXPECT_EQ(stored_playlists(), (std::vector<std::pair<std::string, std::string>>{
                                    {"new", "New"}, {"unread", "Unread"}}));
  EXPECT_EQ(stored_entries(),
            (std::vector<Entry>{
                {"new", "/m/b.mp3", 0}, {"unread", "/m/a.mp3", 0}, {"unread", "/m/b.mp3", 1}}));
}

}  // namespace
}  // namespace quill::core
