/*
 * Checks the records of songs that come from media servers: finding them by origin kind and item
 * id, pruning those a server no longer lists, remembering its listings, and refreshing covers and
 * metadata. The fixture stores songs of two kinds plus a local one, and the tests change one kind
 * and look at what is left of the others. Cover downloads are replaced by a callback that records
 * what it was asked for. The merge test at the end works on plain Song values and needs no
 * library.
 */
#include "library_db/records/remote_songs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_db/records/song_records.hpp"
#include "library_fixture.hpp"

namespace quill::core {
namespace {

using test::make_song;

Song plex_song_with_cover(int n, std::string item_id,
                          std::optional<std::string> cover_tag = std::nullopt) {
  Song song = make_song(n, "/remote/plex/" + item_id);
  song.origin =
      SongOrigin::Plex{std::move(item_id), "/parts/x", std::nullopt, std::move(cover_tag)};
  return song;
}

Song jellyfin_song(int n, std::string item_id) {
  Song song = make_song(n, "/remote/jellyfin/" + item_id);
  song.origin = SongOrigin::Jellyfin{std::move(item_id), "flac", "tag"};
  return song;
}

class RemoteSongsTest : public test::LibraryTest {
 protected:
  // Item id "a" exists for both Plex and Jellyfin, so a lookup that ignored the kind would find
  // the wrong song or too many.
  void SetUp() override {
    LibraryTest::SetUp();
    const std::vector<Song> songs{
        plex_song_with_cover(1, "a", "/thumb/a"), plex_song_with_cover(2, "b"),
        plex_song_with_cover(3, "c", "/thumb/c"), jellyfin_song(4, "a"), make_song(5)};
    insert_songs_batch(songs);
  }
};

TEST_F(RemoteSongsTest, LoadsIdsAndCoverTagsOfOneKindOnly) {
  EXPECT_EQ(load_remote_item_ids("plex"), (std::unordered_set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(load_remote_item_ids("jellyfin"), (std::unordered_set<std::string>{"a"}));
  EXPECT_TRUE(load_remote_item_ids("navidrome").empty());
  using Tags = std::unordered_map<std::string, std::optional<std::string>>;
  // A song without a cover tag is still in the map, with an empty value, which tells it apart from
  // an item that is not stored.
  EXPECT_EQ(load_remote_cover_tags("plex"),
            (Tags{{"a", "/thumb/a"}, {"b", std::nullopt}, {"c", "/thumb/c"}}));
  EXPECT_TRUE(load_remote_cover_tags("navidrome").empty());
}

TEST_F(RemoteSongsTest, FindsASongByKindAndItemId) {
  const auto found = find_song_by_origin("jellyfin", "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file_hash, make_song(4).file_hash);
  EXPECT_EQ(read_song_json(found->payload), jellyfin_song(4, "a"));
  // "b" is stored, but as a Plex item, so it is not found under Jellyfin.
  EXPECT_FALSE(find_song_by_origin("jellyfin", "b"));
  EXPECT_FALSE(find_song_by_origin("navidrome", "a"));
}

TEST_F(RemoteSongsTest, PruneDeletesUnlistedItemsOfTheKindOnly) {
  const std::vector<std::string> listed{"a", "c"};
  prune_remote_songs("plex", listed);
  EXPECT_EQ(load_remote_item_ids("plex"), (std::unordered_set<std::string>{"a", "c"}));
  // An empty list means that the server lists nothing, so the rest of the kind goes; it is not
  // taken as "nothing to do".
  prune_remote_songs("plex", {});
  EXPECT_TRUE(load_remote_item_ids("plex").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 2);  // the Jellyfin and the local song
}

// A kind's listings replace its own only; the whole server (no library) comes first.
TEST_F(RemoteSongsTest, StoredListingsAreReplacedPerKind) {
  // A kind with nothing stored gives nullopt rather than an empty list.
  EXPECT_EQ(load_remote_listings("plex"), std::nullopt);
  // Given out of order on purpose: loading sorts by the first field and then the second, so ("1",
  // "10") comes back first and ("2", "10") last.
  const std::vector<RemoteListing> plex{{"2", "10", 50}, {"1", "12", 0}, {"1", "10", 450}};
  store_remote_listings("plex", plex);
  store_remote_listings("jellyfin",
                        std::vector<RemoteListing>{{"b", "", 3}, {std::nullopt, "", 7}});
  EXPECT_EQ(load_remote_listings("plex"),
            (std::vector<RemoteListing>{{"1", "10", 450}, {"1", "12", 0}, {"2", "10", 50}}));
  EXPECT_EQ(load_remote_listings("jellyfin"),
            (std::vector<RemoteListing>{{std::nullopt, "", 7}, {"b", "", 3}}));
  // The new set replaces the kind's three rows by one, while Jellyfin's two stay.
  store_remote_listings("plex", std::vector<RemoteListing>{{"1", "10", 451}});
  EXPECT_EQ(load_remote_listings("plex"), (std::vector<RemoteListing>{{"1", "10", 451}}));
  EXPECT_EQ(load_remote_listings("jellyfin")->size(), 2u);
  EXPECT_EQ(load_remote_listings("navidrome"), std::nullopt);
}

TEST_F(RemoteSongsTest, RefreshCoverFollowsTheDownload) {
  std::vector<std::string> asked;
  auto download = [&](std::optional<std::filesystem::path> result) {
    return [&asked, result](const std::string& reference) {
      asked.push_back(reference);
      return result;
    };
  };

  // A cover that downloads: new path, stored with the tag it was fetched by.
  refresh_remote_song_cover("plex", "a", "/thumb/a2", download("/cache/a.jpg"));
  Song a = *get_song_by_hash(make_song(1).file_hash);
  EXPECT_EQ(a.album_art_path, std::filesystem::path("/cache/a.jpg"));
  EXPECT_EQ(a.origin.as<SongOrigin::Plex>()->cover_tag, "/thumb/a2");
  EXPECT_EQ(load_remote_cover_tags("plex").at("a"), "/thumb/a2");

  // A failed download drops cover and tag, so that the next sync tries again.
  refresh_remote_song_cover("plex", "a", "/thumb/a2", download(std::nullopt));
  a = *get_song_by_hash(make_song(1).file_hash);
  EXPECT_EQ(a.album_art_path, std::nullopt);
  EXPECT_EQ(a.origin.as<SongOrigin::Plex>()->cover_tag, std::nullopt);
  // Asks the column itself, since a path left there would not have to show in the song as loaded.
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs WHERE album_art_path IS NOT NULL"), 0);

  // No reference: no download, cover and tag removed.
  refresh_remote_song_cover("plex", "c", std::nullopt, download("/never.jpg"));
  EXPECT_EQ(get_song_by_hash(make_song(3).file_hash)->origin.as<SongOrigin::Plex>()->cover_tag,
            std::nullopt);

  // Not stored: nothing happens.
  refresh_remote_song_cover("plex", "zzz", "/thumb", download("/never.jpg"));
  // Four refreshes but two downloads: the one without a reference and the one for an unknown item
  // do not reach the callback.
  EXPECT_EQ(asked, (std::vector<std::string>{"/thumb/a2", "/thumb/a2"}));
}

TEST(MergeRefreshedSong, TakesMetadataAndKeepsAnalysisState) {
  Song stored = plex_song_with_cover(1, "a", "/thumb/a");
  stored.is_analyzed = true;
  stored.language = "de";
  stored.transcript_source = TranscriptSource::Generated;
  stored.key = "A minor";
  stored.override_key = "C major";
  stored.tempo = 1.1;
  stored.key_offset = -2;
  stored.no_stems = true;
  stored.usdx = UsdxBundle{"/u/song.txt", "/u/song.mp3", std::nullopt, std::nullopt, std::nullopt};
  // Copied before the merge and then given just the fields that should be taken over, so a change
  // to another field makes the final comparison fail.
  Song expected = stored;

  // Number 7 gives the fresh song another file hash, and its path differs too; the stored song
  // must keep its own hash and path, by which it is known in the library. The origin is taken from
  // the fresh song, and the new cover tag comes with it.
  Song fresh = plex_song_with_cover(7, "a", "/thumb/new");
  fresh.path = "/other";
  fresh.title = "Fresh";
  fresh.artist = "New artist";
  fresh.album = "New album";
  fresh.duration_secs = 99.0;
  fresh.album_art_path = "/cache/new.jpg";
  fresh.is_video = true;
  expected.title = fresh.title;
  expected.artist = fresh.artist;
  expected.album = fresh.album;
  expected.duration_secs = fresh.duration_secs;
  expected.album_art_path = fresh.album_art_path;
  expected.is_video = true;
  expected.origin = fresh.origin;

  merge_refreshed_song(stored, std::move(fresh));
  EXPECT_EQ(stored, expected);
}

}  // namespace
}  // namespace quill::core
