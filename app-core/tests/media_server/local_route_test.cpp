/*
 * Asks a running media server for files over HTTP and checks the status, body and headers of its
 * local route. Each test first puts files, links or song rows in place, then sends percent-encoded
 * paths or bundle locators through one helper and compares the reply. The first fixture covers
 * plain files: byte ranges, path decoding, which folders are served and which paths are refused.
 * The second stores a bundle and its library row, then reads entries out of it by file hash and
 * entry name. Files and rows must exist before the request, since a missing file gets the same 404
 * as a forbidden one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "library_db/records/song_records.hpp"
#include "media_server/media_fixture.hpp"
#include "media_server/media_paths.hpp"
#include "support/bundle_builder.hpp"
#include "support/range_cases.hpp"

namespace quill::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a server with one small audio file in the cache folder, which is one of the
// served roots.
class LocalRoute : public MediaServerTest {
 protected:
  void SetUp() override {
    MediaServerTest::SetUp();
    // Every byte is the digit of its own offset, so a wrong slice shows at once: bytes 2-4 must
    // read "234".
    write_bytes(cache() / "song_vocals.mp3", "0123456789");
  }
  // Encodes the path into the route's target, token included, so tests can name files by their
  // place on disk.
  MediaReply get_path(const fs::path& path, const std::vector<std::string>& headers = {}) {
    return get(local_target(path.string()), headers);
  }
};

// The rows every reader of Range headers shares. Several ranges are answered with the whole
// content, which a client must accept in their place.
TEST_F(LocalRoute, RangeTable) {
  // The shared table's content has to equal what SetUp wrote, or no row could match; the plain
  // request at the end checks this against the whole file.
  const std::string content = kRangeCaseContent;
  for (const RangeCase& row : read_range_cases()) {
    SCOPED_TRACE(row.range);
    const MediaReply reply = get_path(cache() / "song_vocals.mp3", {"Range: " + row.range});
    std::string body = content;
    // Stays empty for a row answered with 200, which then requires that the reply has no
    // Content-Range at all.
    std::optional<std::string> content_range;
    int status = 200;
    if (row.outcome == RangeCase::Outcome::Bytes) {
      status = 206;
      // Both ends of a range are inclusive, hence the + 1: first 2 and last 4 give three bytes,
      // "234", and the header "bytes 2-4/10".
      body = content.substr(row.first, row.last - row.first + 1);
      content_range = "bytes " + std::to_string(row.first) + "-" + std::to_string(row.last) + "/10";
    } else if (row.outcome == RangeCase::Outcome::Unsatisfiable) {
      // An unsatisfiable range is answered with a short text in place of the media, so
      // Content-Length is the length of that text, 21, while Content-Range still names the file's
      // size, 10.
      status = 416;
      body = "range not satisfiable";
      content_range = "bytes */10";
    }
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
    EXPECT_EQ(reply.header("Content-Range"), content_range);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
    // A 416 carries no media, so the headers that describe the file are asked for only on 200 and
    // 206.
    if (status != 416) {
      EXPECT_EQ(reply.header("Content-Type"), "audio/mpeg");
      EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
      EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    }
  }
  const MediaReply plain = get_path(cache() / "song_vocals.mp3");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, content);
}

// The request header is spelled in lower case on purpose: header names match whatever their case,
// so a 206 must still come back.
TEST_F(LocalRoute, OwnHeadersComeBeforeTheCorsHeaders) {
  const MediaReply reply = get_path(cache() / "song_vocals.mp3", {"range: bytes=1-2"});
  ASSERT_EQ(reply.status, 206);
  std::vector<std::string> names;
  for (const auto& name : reply.header_names()) {
    // Content-Length and Connection are left out, so their position is not pinned; the order of
    // all the others is.
    if (name != "Content-Length" && name != "Connection") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Content-Type", "Accept-Ranges", "X-Content-Type-Options", "Content-Range",
                       "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                       "Access-Control-Allow-Headers", "Access-Control-Expose-Headers"}));
}

// No range can be satisfied in zero bytes, yet the answer is a plain 200 with an empty body, not
// the 416 a non-empty file would give.
TEST_F(LocalRoute, EmptyFileIgnoresTheRange) {
  write_bytes(cache() / "empty.mp3", "");
  const MediaReply reply = get_path(cache() / "empty.mp3", {"Range: bytes=0-5"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
}

// HEAD honours the range too: bytes 2-4 are announced as a length of 3 and no body follows. POST
// gets the whole file, as GET would.
TEST_F(LocalRoute, EveryMethodIsAnsweredLikeGet) {
  const std::string target = local_target((cache() / "song_vocals.mp3").string());
  const MediaReply head = fetch(port(), "HEAD", target, {"Range: bytes=2-4"});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "3");
  EXPECT_EQ(head.body, "");
  const MediaReply post = fetch(port(), "POST", target);
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "0123456789");
}

// Percent escapes are decoded in either case (%2F and %2f), a plus sign stays a plus and is not
// turned into a space, and an invalid escape such as %zz is kept as written. The content type
// comes from the extension regardless of its case, so "%2Fa%20b+c.MP3" finds "/a b+c.MP3" and is
// audio/mpeg.
TEST_F(LocalRoute, PathDecodingAndContentTypes) {
  write_bytes(cache() / "a b+c.MP3", "plus");
  write_bytes(cache() / "x%zz.wav", "zz");
  write_bytes(cache() / "clip.m4v", "m4v");
  write_bytes(cache() / "sub" / "cover.PNG", "png");
  const std::string root = "/s/" + token() + "/local/";
  const std::string cache_text = encode_uri_component(cache().string());
  struct Row {
    std::string target;
    int status;
    std::string body;
    std::string type;
  };
  const std::vector<Row> rows = {
      {root + cache_text + "%2Fa%20b+c.MP3", 200, "plus", "audio/mpeg"},
      {root + cache_text + "%2Fx%zz.wav", 200, "zz", "audio/wav"},
      {root + cache_text + "%2fclip.m4v", 200, "m4v", "video/mp4"},
      // a path written with plain slashes and ".." that stays inside the root
      {root + cache().string() + "/sub/../sub/cover.PNG", 200, "png", "image/png"},
      {root + cache_text + "%2Fsub%2F..%2Fsong_vocals.mp3", 200, "0123456789", "audio/mpeg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const MediaReply reply = get(row.target);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.body);
    EXPECT_EQ(reply.header("Content-Type"), row.type);
  }
}

TEST_F(LocalRoute, ServesEveryRootAndNothingElse) {
  write_bytes(videos() / "flavour" / "v.mp4", "video");
  write_bytes(backgrounds() / "b.frag", "shader");
  write_bytes(library() / "Artist" / "song.flac", "flac");
  for (const fs::path& path : {videos() / "flavour" / "v.mp4", backgrounds() / "b.frag",
                               library() / "Artist" / "song.flac"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get_path(path).status, 200);
  }

  // These files separate the two conditions: cover.png and the outside song have media names but
  // lie in no served root, while the text, JSON and extensionless files lie in a root without a
  // media name.
  write_bytes(base() / "cover.png", "in the data directory itself");
  write_bytes(outside() / "song.mp3", "outside");
  write_bytes(cache() / "notes.txt", "not media");
  write_bytes(cache() / "no_extension", "not media");
  write_bytes(cache() / "song_transcript.json", "{}");
  // A link is judged by where it leads, not by where it lies: the one that stays inside the cache
  // is served, while those leading out, through a file link or a directory link, are refused.
  fs::create_symlink(outside() / "song.mp3", cache() / "linked_out.mp3");
  fs::create_symlink(base() / "config.json", cache() / "settings.mp3");
  fs::create_symlink(cache() / "song_vocals.mp3", cache() / "linked_in.mp3");
  fs::create_directory_symlink(outside(), cache() / "outside_dir");
  EXPECT_EQ(get_path(cache() / "linked_in.mp3").body, "0123456789");

  const std::string root = "/s/" + token() + "/local/";
  // Besides wrong places and wrong names, the list has climbs out of the root with plain and with
  // encoded dots, an encoded NUL byte before a second extension, a relative path and an empty one.
  const std::vector<std::string> refused = {
      local_target((base() / "cover.png").string()),
      local_target((outside() / "song.mp3").string()),
      local_target((cache() / "notes.txt").string()),
      local_target((cache() / "no_extension").string()),
      local_target((cache() / "song_transcript.json").string()),
      local_target((cache() / "missing.mp3").string()),
      local_target((cache() / "linked_out.mp3").string()),
      local_target((cache() / "settings.mp3").string()),
      local_target((cache() / "outside_dir" / "song.mp3").string()),
      local_target((cache() / ".." / ".." / outside().filename() / "song.mp3").string()),
      root + cache().string() + "/../cover.png",
      root + encode_uri_component(cache().string()) + "%2F%2E%2E%2Fcover.png",
      root + encode_uri_component((cache() / "song_vocals.mp3").string()) + "%00.mp3",
      root + "song_vocals.mp3",
      root,
  };
  for (const std::string& target : refused) {
    SCOPED_TRACE(target);
    const MediaReply reply = get(target);
    EXPECT_EQ(reply.status, 404);
    // The same text is expected for a missing file as for a forbidden one, so a reply does not
    // reveal which files exist.
    EXPECT_EQ(reply.body, "file not in allowed roots");
  }
}

// The music folder links to a folder on another disk, which the scan walked into: the files the
// library names there by the linked path (a song, its cover, an UltraStar song's text and audio)
// are served; nothing else there, and none of them by another spelling of the path.
TEST_F(LocalRoute, FilesTheLibraryListsBehindALinkAreServed) {
  const fs::path disk = outside();
  write_bytes(disk / "Band" / "linked.mp3", "song");
  write_bytes(disk / "Band" / "cover.jpg", "cover");
  write_bytes(disk / "Band" / "unlisted.mp3", "not a song of the library");
  write_bytes(disk / "Duo" / "duo.txt", "#TITLE:Duo");
  write_bytes(disk / "Duo" / "duo.mp3", "duo audio");
  fs::create_directory_symlink(disk, library() / "linked");
  const fs::path linked = library() / "linked";

  // The rows hold the path through the link, not the real one on the other disk. That exact path
  // is what later lets the files be served.
  core::Song song;
  song.path = linked / "Band" / "linked.mp3";
  song.file_hash = std::string(32, 'a');
  song.album_art_path = linked / "Band" / "cover.jpg";
  core::Song duo;
  duo.path = linked / "Duo" / "duo.txt";
  duo.file_hash = std::string(32, 'b');
  duo.transcript_source = core::TranscriptSource::Usdx;
  // The song's own path is the text file; its audio is known to the library only through this
  // field, so serving duo.mp3 shows that the field is looked at as well.
  duo.usdx = core::UsdxBundle{.txt_path = duo.path, .audio = linked / "Duo" / "duo.mp3"};
  core::insert_songs_batch(std::vector<core::Song>{song, duo});

  const std::pair<fs::path, std::string> served[] = {{linked / "Band" / "linked.mp3", "song"},
                                                     {linked / "Band" / "cover.jpg", "cover"},
                                                     {linked / "Duo" / "duo.mp3", "duo audio"}};
  for (const auto& [path, body] : served) {
    SCOPED_TRACE(path);
    const MediaReply reply = get_path(path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, body);
  }
  // First a file no row names, then a listed song by its real path, then spellings with "." or
  // ".." that reduce to a listed path. The comparison is with the path as the library wrote it, so
  // none of them match.
  for (const fs::path& path :
       {linked / "Band" / "unlisted.mp3", disk / "Band" / "linked.mp3",
        linked / "Band" / "." / "linked.mp3", linked / "Duo" / ".." / "Band" / "linked.mp3",
        library() / "linked" / ".." / "linked" / "Band" / "linked.mp3"}) {
    SCOPED_TRACE(path);
    const MediaReply reply = get_path(path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "file not in allowed roots");
  }
  // The cover check follows the same rule as the route: the listed path through the link passes,
  // the real location of the same file does not.
  EXPECT_TRUE(core::is_allowed_cover_path(linked / "Band" / "cover.jpg"));
  EXPECT_FALSE(core::is_allowed_cover_path(disk / "Band" / "cover.jpg"));
}

TEST_F(LocalRoute, PrivateFilesAreNeverServed) {
  // Where they really lie, and copies inside a media root in case a root ever holds them.
  const std::vector<std::string> names = {".secret_seed",   "config.json",  "remote-control.json",
                                          "songs.db",       "songs.db-wal", "profiles.json",
                                          "quillborant.log"};
  for (const std::string& name : names) {
    // Only missing files are created, so one the fixture already keeps there is not overwritten.
    // Each must exist, because a missing file would get the same 404 and the test would show
    // nothing.
    if (!fs::exists(base() / name)) write_bytes(base() / name, "private");
    write_bytes(cache() / name, "private");
    write_bytes(library() / name, "private");
    for (const fs::path& path : {base() / name, cache() / name, library() / name}) {
      SCOPED_TRACE(path);
      const MediaReply reply = get_path(path);
      EXPECT_EQ(reply.status, 404);
      EXPECT_EQ(reply.body, "file not in allowed roots");
    }
  }
}

// The name and the place both pass, so the request gets as far as reading and fails there: 500,
// unlike the 404 of a refused path.
TEST_F(LocalRoute, DirectoryWithAMediaNameIsAReadError) {
  fs::create_directories(cache() / "folder.mp3");
  const MediaReply reply = get_path(cache() / "folder.mp3", {"Range: bytes=0-1"});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "server error: read");
}

// Sets up a library with one real bundle and one ordinary song, so that locators can name a
// bundle, a song that is not one, or no song at all.
class BundleRoute : public MediaServerTest {
 protected:
  void SetUp() override {
    MediaServerTest::SetUp();
    bundle_ = library() / "Song.kvx";
    write_zip(bundle_, importable_draft().archive());
    core::Song bundle_song;
    bundle_song.path = bundle_;
    bundle_song.file_hash = std::string(32, 'b');
    // Only the row exists for this song; no file is written. Its hash is known to the library but
    // leads to no bundle.
    core::Song plain_song;
    plain_song.path = library() / "plain.mp3";
    plain_song.file_hash = std::string(32, 'c');
    core::insert_songs_batch(std::vector<core::Song>{bundle_song, plain_song});
  }
  MediaReply get_locator(std::string_view locator, const std::vector<std::string>& headers = {}) {
    return get(local_target(locator), headers);
  }
  fs::path bundle_;
};

TEST_F(BundleRoute, StreamsStoredEntries) {
  const std::string hash(32, 'b');
  MediaReply reply = get_locator("kvx://" + hash + "/vocals.mp3");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "vocal bytes");
  EXPECT_EQ(reply.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");

  // The hash is given in upper case while the row has it in lower case, and the song is still
  // found. "vocal bytes" is 11 bytes long, so an open range from 6 ends at 10 and yields "bytes".
  reply = get_locator("kvx://" + std::string(32, 'B') + "/vocals.mp3", {"Range: bytes=6-"});
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, "bytes");
  EXPECT_EQ(reply.header("Content-Range"), "bytes 6-10/11");

  // A suffix range counts from the end: the last 5 of 40000 bytes are 39995 to 39999.
  reply = get_locator("kvx://" + hash + "/instrumental.mp3", {"Range: bytes=-5"});
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, "iiiii");
  EXPECT_EQ(reply.header("Content-Range"), "bytes 39995-39999/40000");

  // The entry is 15 bytes long, so a range starting at 40 lies past its end, and the refusal
  // reports the entry's size, not the bundle's.
  reply = get_locator("kvx://" + hash + "/transcript.json", {"Range: bytes=40-"});
  EXPECT_EQ(reply.status, 416);
  EXPECT_EQ(reply.header("Content-Range"), "bytes */15");
}

TEST_F(BundleRoute, RefusalTable) {
  // Must exist before the first request, since the log lines are counted at the end.
  const ServerLogCapture log;

  const std::string hash(32, 'b');
  struct Row {
    std::string locator;
    int status;
    std::string body;
  };
  // The rows go from the locator's shape to the hash, the entry name, the song lookup and the
  // read. An empty hash counts as an invalid hash, not a malformed locator, and a known song that
  // is no bundle is answered like an unknown one. A hash of 31 digits passes the hash check and
  // ends as a read failure.
  const std::vector<Row> rows = {
      {"kvx://", 400, "malformed kvx url"},
      {"kvx://" + hash, 400, "malformed kvx url"},
      {"kvx://" + std::string(32, 'g') + "/vocals.mp3", 400, "invalid file hash"},
      {"kvx:///vocals.mp3", 400, "invalid file hash"},
      {"kvx://" + hash + "/", 400, "invalid entry name"},
      {"kvx://" + hash + "/vo cals.mp3", 400, "invalid entry name"},
      {"kvx://" + hash + "/a/vocals.mp3", 400, "invalid entry name"},
      {"kvx://" + hash + "/" + std::string(65, 'a'), 400, "invalid entry name"},
      {"kvx://" + std::string(32, 'd') + "/vocals.mp3", 404, "song not found"},
      {"kvx://" + std::string(32, 'c') + "/vocals.mp3", 404, "song not found"},
      {"kvx://" + hash + "/lyrics.json", 500, "server error: kvx read"},
      {"kvx://" + std::string(31, 'b') + "/vocals.mp3", 500, "server error: kvx read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    const MediaReply reply = get_locator(row.locator);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.body);
    // Refusals carry the CORS header too; without it a page from another origin could not read the
    // status or the text.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
  }
  // Two lines for the two rows answered with 500: the 400 and 404 rows log nothing. Requests go
  // out in table order, so the lyrics.json failure comes first.
  const auto warnings = log.lines();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(
      warnings[0].starts_with("[media_server] kvx read failed for " + hash + "/lyrics.json: "))
      << warnings[0];
}

}  // namespace
}  // namespace quill::test
