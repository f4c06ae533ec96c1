/*
 * Checks how Plex items become songs and how PlexSource keeps them up to date, using the fixture's
 * fake server and its temporary cache folder. plex_media_item builds a song without asking the
 * server, while covers, refreshes and source downloads send requests through source_. A song's
 * hash comes from its Plex id, which fixes its file name in the cache before anything is
 * downloaded, whereas covers are named by their bytes. Some tests change or stop the server
 * midway, so their steps depend on the order.
 */
#include "source/plex/plex_source.hpp"

#include <gtest/gtest.h>

#include <string>

#include "blake3/blake3.hpp"
#include "platform/file_io.hpp"
#include "source/plex/plex_fixture.hpp"
#include "source/remote/remote_files.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"

namespace quill::core {
namespace {

using plex_test::jpeg_bytes;
using plex_test::png_bytes;
using plex_test::webp_bytes;
using test::error_of;
using test::FakeReply;

// source_ is initialised by calling source() of the base, which works because the base, with its
// server and folder, is constructed before the members here.
class PlexSourceTest : public plex_test::PlexLibraryTest {
 protected:
  std::optional<Song> song_of(const PlexMetadata& item) {
    return plex_media_item(item, cache()).song;
  }
  std::unique_ptr<PlexSource> source_ = source();
};

// An item with just enough to yield a flac song: an id, a type and one keyed part. The part has no
// container of its own; "flac" comes from the media.
PlexMetadata track(std::string key) {
  PlexMetadata item;
  item.rating_key = std::move(key);
  item.type = "track";
  item.media = {PlexMedia{"flac", {PlexPart{"/library/parts/1/file.flac", std::nullopt}}}};
  return item;
}

TEST_F(PlexSourceTest, TurnsTracksAndClipsIntoSongs) {
  PlexMetadata item = track("123");
  item.title = "  Song  ";
  item.parent_title = "LP";
  item.grandparent_title = " Band ";
  item.original_title = "Guest";
  item.duration = 215000;
  const Song song = *song_of(item);
  // The first 32 hex digits of the hash of "plex:" and the id, so the same item keeps its file
  // name whatever its metadata.
  EXPECT_EQ(song.file_hash, hex_prefix_32(blake3_hash(std::string_view("plex:123"))));
  EXPECT_EQ(song.path, cache() / "sources" / (song.file_hash + ".flac"));
  EXPECT_FALSE(std::filesystem::exists(song.path));
  EXPECT_EQ(song.title, "Song");
  EXPECT_EQ(song.artist, "Band");
  EXPECT_EQ(song.album, "LP");
  // Plex gives durations in milliseconds: 215000 / 1000 = 215.0.
  EXPECT_EQ(song.duration_secs, 215.0);
  EXPECT_FALSE(song.is_video);
  EXPECT_EQ(song.album_art_path, std::nullopt);
  EXPECT_EQ(song.origin, SongOrigin(SongOrigin::Plex{"123", "/library/parts/1/file.flac", "flac",
                                                     std::nullopt}));

  // change alters a fresh track, and look reduces the resulting song, or its absence, to a string
  // to compare.
  struct Case {
    const char* name;
    std::function<void(PlexMetadata&)> change;
    std::function<std::string(const std::optional<Song>&)> look;
    std::string expected;
  };
  const auto artist = [](const std::optional<Song>& s) { return s ? s->artist : "none"; };
  const auto extension = [](const std::optional<Song>& s) {
    // Skips the 32 hex digits of the hash, leaving the extension with its dot, such as ".flac".
    return s ? s->path.filename().string().substr(32) : "none";
  };
  const auto exists = [](const std::optional<Song>& s) { return std::string(s ? "song" : "none"); };
  const Case cases[] = {
      {"album", [](PlexMetadata& i) { i.type = "album"; }, exists, "none"},
      {"no type", [](PlexMetadata& i) { i.type.reset(); }, exists, "none"},
      {"no id", [](PlexMetadata& i) { i.rating_key.clear(); }, exists, "none"},
      {"no keyed part", [](PlexMetadata& i) { i.media[0].part[0].key.clear(); }, exists, "none"},
      {"unsafe part", [](PlexMetadata& i) { i.media[0].part[0].key = "//evil/x"; }, exists, "none"},
      {"blank artist",
       [](PlexMetadata& i) {
         // A blank album artist is still present, so "G" is not tried and the result is the
         // placeholder; in the next case the field is absent and the track artist is used,
         // trimmed.
         i.grandparent_title = "  ";
         i.original_title = "G";
       },
       artist, "Unknown Artist"},
      {"track artist", [](PlexMetadata& i) { i.original_title = " G "; }, artist, "G"},
      {"no artist", [](PlexMetadata&) {}, artist, "Unknown Artist"},
      {"clip", [](PlexMetadata& i) { i.type = "clip"; },
       [](const std::optional<Song>& s) { return std::string(s->is_video ? "video" : "audio"); },
       "video"},
      {"container with dot", [](PlexMetadata& i) { i.media[0].container = "fl.ac"; }, extension,
       ".bin"},
      {"no container", [](PlexMetadata& i) { i.media[0].container.reset(); }, extension, ".bin"},
      // An empty container would leave a name ending in a lone dot.
      {"empty container", [](PlexMetadata& i) { i.media[0].container = ""; }, extension, ".bin"},
      {"second media",
       [](PlexMetadata& i) {
         // The first part has no key, so the key is taken from the second media, while the
         // container stays that of the first media: "mka", not "mp4" or the keyless part's "x".
         i.media = {PlexMedia{"mka", {PlexPart{"", "x"}}},
                    PlexMedia{"mp4", {PlexPart{"/p/2", {}}}}};
       },
       [](const std::optional<Song>& s) {
         const auto* o = s->origin.as<SongOrigin::Plex>();
         return o->part_key + " " + o->container.value_or("-");
       },
       "/p/2 mka"},
  };
  for (const Case& c : cases) {
    PlexMetadata changed = track("9");
    c.change(changed);
    EXPECT_EQ(c.look(song_of(changed)), c.expected) << c.name;
  }
  PlexMetadata plain = track("1");
  plain.duration.reset();
  plain.title = " ";
  EXPECT_EQ(song_of(plain)->duration_secs, 0.0);
  EXPECT_EQ(song_of(plain)->title, "Unknown");
  EXPECT_EQ(song_of(plain)->album, "Unknown Album");
}

TEST_F(PlexSourceTest, CoversAreNamedByContentAndFormatAndShared) {
  server_->set_file("/t/jpeg", jpeg_bytes());
  server_->set_file("/t/same", jpeg_bytes());
  server_->set_file("/t/png", png_bytes());
  server_->set_file("/t/webp", webp_bytes());
  server_->set_file("/t/html", "<html>login</html>");
  // Starts as a JPEG, so its size is what gets it refused: it exceeds the limit by the length of
  // jpeg_bytes().
  server_->set_file("/t/huge", jpeg_bytes() + std::string(kCoverByteLimit, 'x'));
  server_->set_file("/t/empty", "");

  const auto cover = [&](const char* thumb) -> std::optional<std::filesystem::path> {
    try {
      return keep_cover(cache(), download_plex_cover(source_->api(), thumb));
    } catch (const CoreError&) {
      return std::nullopt;
    }
  };
  const std::optional<std::filesystem::path> jpeg = cover("/t/jpeg");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->filename(),
            hex_prefix_32(blake3_hash(std::string_view(jpeg_bytes()))) + "_cover.jpg");
  EXPECT_EQ(read_file(*jpeg), jpeg_bytes());
  EXPECT_EQ(cover("/t/same"), jpeg);
  EXPECT_TRUE(cover("/t/png")->string().ends_with("_cover.png"));
  EXPECT_TRUE(cover("/t/webp")->string().ends_with("_cover.webp"));
  for (const char* refused :
       {"/t/html", "/t/huge", "/t/empty", "/t/missing", "/t?X-Plex-Token=a"}) {
    EXPECT_EQ(cover(refused), std::nullopt) << refused;
  }
  // A cover file that exists already is kept as it is.
  write_file_atomically(*jpeg, "kept");
  EXPECT_EQ(cover("/t/jpeg"), jpeg);
  EXPECT_EQ(read_file(*jpeg), "kept");

  // The item's song asks nothing of the server: its thumbnail is its cover tag, when safe.
  PlexMetadata item = track("5");
  item.thumb = "/t/png";
  const MediaItem with_cover = plex_media_item(item, cache());
  EXPECT_EQ(with_cover.cover_tag, "/t/png");
  EXPECT_EQ(with_cover.song->album_art_path, std::nullopt);
  EXPECT_EQ(with_cover.song->origin.as<SongOrigin::Plex>()->cover_tag, "/t/png");
  // An address with a token in its query is refused as a tag, but the song itself is still made.
  item.thumb = "/t/png?X-Plex-Token=a";
  const MediaItem unsafe = plex_media_item(item, cache());
  EXPECT_EQ(unsafe.cover_tag, std::nullopt);
  EXPECT_EQ(unsafe.song->origin.as<SongOrigin::Plex>()->cover_tag, std::nullopt);
}

TEST_F(PlexSourceTest, RefreshReadsTheItemAgainAndFetchesACoverOnlyWhenItChanged) {
  // The slash in the id must be escaped as %2F, or the request would name two path segments
  // instead of one item.
  server_->set_items("1", {test::FakePlexItem{.rating_key = "a/b",
                                              .title = "New title",
                                              .artist = "Band",
                                              .thumb = "/t/1",
                                              .part_key = "/library/parts/1/f.flac",
                                              .container = "flac"}});
  server_->set_file("/t/1", jpeg_bytes('1'));
  PlexMetadata old = track("a/b");
  old.title = "Old";
  Song song = *song_of(old);
  // Results of analysis do not come from the server's item, so they have to survive the refresh.
  song.is_analyzed = true;
  song.key = "C major";
  const std::string hash = song.file_hash;

  source_->refresh_song(song, cache());
  EXPECT_EQ(server_->requests_to("/library/metadata/").back().target, "/library/metadata/a%2Fb");
  EXPECT_EQ(song.title, "New title");
  EXPECT_EQ(song.file_hash, hash);
  EXPECT_TRUE(song.is_analyzed);
  EXPECT_EQ(song.key, "C major");
  ASSERT_TRUE(song.album_art_path);
  EXPECT_EQ(server_->requests_to("/t/1").size(), 1u);

  source_->refresh_song(song, cache());  // same tag, cover file there: no image request
  EXPECT_EQ(server_->requests_to("/t/1").size(), 1u);
  std::filesystem::remove(*song.album_art_path);
  source_->refresh_song(song, cache());  // the file went: fetched again
  EXPECT_EQ(server_->requests_to("/t/1").size(), 2u);

  // The empty answer makes the fetch fail, and the file is removed so that a fetch is needed at
  // all: with the same tag and the file in place none would be sent.
  server_->set_file("/t/1", "");
  std::filesystem::remove(*song.album_art_path);
  const Song before = song;
  EXPECT_EQ(error_of([&] { source_->refresh_song(song, cache()); }),
            "failed fetching Plex cover for a/b");
  // The refresh is all or nothing: on failure the song compares equal to its earlier copy.
  EXPECT_EQ(song, before);

  Song other = song;
  other.origin = SongOrigin::LocalFile{};
  EXPECT_EQ(error_of([&] { source_->refresh_song(other, cache()); }),
            "Plex source asked to refresh a non-Plex song");
  // The same id fails in two ways: first with status 404, then with a successful answer that holds
  // no items, which the reader accepts and the refresh turns down.
  Song missing = *song_of(track("404"));
  EXPECT_EQ(error_of([&] { source_->refresh_song(missing, cache()); }),
            "Plex get item: HTTP status 404 Not Found");
  server_->override_path("/library/metadata/404",
                         FakeReply{.body = R"({"MediaContainer":{"size":0}})",
                                   .headers = {{"Content-Type", "application/json"}}});
  EXPECT_EQ(error_of([&] { source_->refresh_song(missing, cache()); }), "Plex item 404 not found");
  // The item is found, but an album is neither a track nor a clip, so it yields no song.
  server_->set_items("1", {test::FakePlexItem{.rating_key = "a/b", .type = "album"}});
  EXPECT_EQ(error_of([&] { source_->refresh_song(song, cache()); }),
            "Plex item a/b has no usable metadata");
}

TEST_F(PlexSourceTest, DownloadsTheSourceOnceAndStreamsOnlyPlexVideos) {
  server_->set_file("/library/parts/1/file.flac", "FLAC-BYTES");
  Song song = *song_of(track("7"));
  test::LogCapture log;
  const std::filesystem::path downloaded = source_->download_source(song, cache());
  EXPECT_EQ(downloaded, song.path);
  EXPECT_EQ(read_file(downloaded), "FLAC-BYTES");
  EXPECT_TRUE(log.has("[plex] Downloading source for 7"));

  server_.reset();  // the file is there: no request needed
  EXPECT_EQ(source_->download_source(song, cache()), song.path);
  // So is the file of the same content for a song that keeps a path of its own (another item
  // whose download had these bytes).
  Song twin = song;
  // No file is put at this path, so the result must be the file already stored for the hash both
  // songs share.
  twin.path = cache() / "sources" / "elsewhere.flac";
  EXPECT_EQ(source_->download_source(twin, cache()), song.path);

  Song local = song;
  // The path has no file, so an existing file there cannot answer before the origin is examined.
  local.path = cache() / "nowhere.flac";
  local.origin = SongOrigin::LocalFile{};
  EXPECT_EQ(error_of([&] { source_->download_source(local, cache()); }),
            "Plex source asked to download a non-Plex song");
  Song unsafe = local;
  // A part key has to be a path on the Plex server; a whole address would name a host of its own.
  // The server is already stopped, so this message shows that the key is refused before any
  // request.
  unsafe.origin = SongOrigin::Plex{"7", "http://evil/x", std::nullopt, std::nullopt};
  EXPECT_EQ(error_of([&] { source_->download_source(unsafe, cache()); }),
            "Plex returned an unsafe media path");

  EXPECT_EQ(source_->stream_video(song, std::nullopt), std::nullopt);  // audio
  // Marked as video, so that the origin alone explains the empty result.
  local.is_video = true;
  EXPECT_EQ(source_->stream_video(local, std::nullopt), std::nullopt);  // another source
  unsafe.is_video = true;
  // A relative path: the request builder would take it, the media-path test does not.
  unsafe.origin = SongOrigin::Plex{"7", "library/parts/7/f.mp4", std::nullopt, std::nullopt};
  EXPECT_EQ(error_of([&] { source_->stream_video(unsafe, std::nullopt); }),
            "Plex returned an unsafe media path");
}

}  // namespace
}  // namespace quill::core
