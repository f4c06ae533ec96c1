/*
 * Checks how library data is moved to another folder, from the path helpers up to the whole move
 * of a data directory. The plain tests work on files in their own temporary directory, or on paths
 * that need not exist. For the database rewrite, seed_covers fills a library file and cover_rows
 * reads it back through a connection of its own. The MoveDataPathTest cases run against the live
 * library connection and look at files, config and the open database together, since a move has to
 * leave all three agreeing.
 */
#include "library_db/data_move.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "library_fixture.hpp"
#include "paths/directories.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::make_song;

// Creates missing parent folders first, so a test can name a nested file directly. The stream is a
// temporary that closes at the end of the statement, so the text is written out before the
// function returns.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// non-empty text instead of throwing.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Catches CoreError alone; another exception type escapes and fails the test. An action that does
// not throw gives "no error", which then shows up as a mismatch with the expected message.
std::string message_of(const auto& action) {
  try {
    action();
  } catch (const CoreError& error) {
    return error.what();
  }
  return "no error";
}

struct PrefixCase {
  const char* path;
  const char* old_dir;
  const char* new_dir;
  // No value means the path does not lie under old_dir and has no replacement.
  std::optional<std::string> expected;
};

TEST(ReplacePathPrefix, MovesOnlyPathsInsideTheOldDirectory) {
  // Whole path components are compared, with case: "/old2/x.jpg" starts with the characters "/old"
  // but is not inside it. Doubled slashes and a leading "/./" do not hinder a match, while ".." is
  // not resolved, so "/old/../x.jpg" still counts as inside and becomes "/new/../x.jpg".
  const PrefixCase cases[] = {
      {"/old/cache/abc_cover.jpg", "/old", "/new", "/new/cache/abc_cover.jpg"},
      {"/old//cache/./x.jpg", "/old/", "/new/", "/new/cache/./x.jpg"},
      {"/old/x.jpg", "/./old", "/n", "/n/x.jpg"},
      {"/old2/x.jpg", "/old", "/new", std::nullopt},
      {"/OLD/x.jpg", "/old", "/new", std::nullopt},
      {"/other/x.jpg", "/old", "/new", std::nullopt},
      {"/old/../x.jpg", "/old", "/new", "/new/../x.jpg"},
      {"relative/x.jpg", "/relative", "/new", std::nullopt},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(replace_path_prefix(c.path, c.old_dir, c.new_dir), c.expected);
  }
}

TEST(SameLocation, ComparesCanonicalFormsWhenBothExist) {
  test::TempDir dir;
  fs::create_directories(dir / "data");
  // Gives one directory two names that differ as text, so they can only be found equal by
  // resolving the link.
  fs::create_directory_symlink(dir / "data", dir / "link");
  EXPECT_TRUE(same_location(dir / "data", dir / "link"));
  EXPECT_TRUE(same_location(dir / "data", dir.path().string() + "//data/"));
  EXPECT_FALSE(same_location(dir / "data", dir / "data2"));
  // Neither path exists, so there is nothing to resolve: extra slashes are ignored, but the names
  // must match in case.
  EXPECT_TRUE(same_location("/no/such//place/", "/no/such/place"));
  EXPECT_FALSE(same_location("/no/such/place", "/no/such/Place"));
}

TEST(NormalizeDataPath, RefusesEmptyAndAnchorsRelativePaths) {
  EXPECT_EQ(message_of([] { normalize_data_path(""); }), "data_path cannot be empty");
  EXPECT_EQ(normalize_data_path("/abs/karaoke"), fs::path("/abs/karaoke"));
  // A relative path is anchored at the current directory of the process, so the result no longer
  // depends on later changes of it.
  EXPECT_EQ(normalize_data_path("karaoke"), fs::current_path() / "karaoke");
}

TEST(CopyPathRecursive, RecreatesLinksReplacesFilesAndMergesDirectories) {
  test::TempDir dir;
  write_file(dir / "src/top.txt", "new");
  write_file(dir / "src/sub/inner.txt", "inner");
  // The link targets are relative, so the recreated links lead to the copies below dst and not
  // back into src.
  fs::create_symlink("sub/inner.txt", dir / "src/file_link");
  fs::create_directory_symlink("sub", dir / "src/dir_link");
  // Longer than the new text, so an overwrite that did not truncate would leave a visible tail.
  write_file(dir / "dst/top.txt", "old content that is longer");
  // Exists only in the destination; merging must leave it in place.
  write_file(dir / "dst/sub/other.txt", "kept");

  copy_path_recursive(dir / "src", dir / "dst");

  EXPECT_EQ(read_file(dir / "dst/top.txt"), "new");
  EXPECT_EQ(read_file(dir / "dst/sub/inner.txt"), "inner");
  EXPECT_EQ(read_file(dir / "dst/sub/other.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(dir / "dst/file_link"));
  EXPECT_EQ(fs::read_symlink(dir / "dst/file_link"), "sub/inner.txt");
  EXPECT_TRUE(fs::is_symlink(dir / "dst/dir_link"));
  EXPECT_EQ(fs::read_symlink(dir / "dst/dir_link"), "sub");

  EXPECT_EQ(
      message_of([&] { copy_path_recursive(dir / "missing", dir / "dst2"); }),
      "failed reading metadata for " + (dir / "missing").string() + ": No such file or directory");
}

TEST(MoveCacheDir, MovesTheContentOrOnlyMakesTheFolder) {
  test::TempDir dir;
  write_file(dir / "cache/a_vocals.mp3", "a");
  write_file(dir / "cache/playable_videos/a.mp4", "v");

  // A folder cannot be moved into itself. The refusal has to come before the first file moves,
  // which the check on a_vocals.mp3 confirms.
  EXPECT_EQ(message_of([&] { move_cache_dir(dir / "cache", dir / "cache/inner"); }),
            "new cache path cannot be inside current cache path");
  EXPECT_TRUE(fs::exists(dir / "cache/a_vocals.mp3"));

  // The parent folder "moved" does not exist yet, so the move has to create it. The old cache
  // folder itself stays behind, empty.
  move_cache_dir(dir / "cache", dir / "moved/cache");
  EXPECT_EQ(read_file(dir / "moved/cache/a_vocals.mp3"), "a");
  EXPECT_EQ(read_file(dir / "moved/cache/playable_videos/a.mp4"), "v");
  EXPECT_TRUE(fs::is_empty(dir / "cache"));

  // Without a source there is nothing to move, and the new folder is just created. Moving a folder
  // onto itself must leave it standing.
  move_cache_dir(dir / "never", dir / "fresh");
  EXPECT_TRUE(fs::is_directory(dir / "fresh"));
  move_cache_dir(dir / "fresh", dir / "fresh");
  EXPECT_TRUE(fs::is_directory(dir / "fresh"));
}

// A library file with three songs whose covers lie in the given folders.
void seed_covers(const fs::path& db_file, const std::string& old_dir) {
  SqliteDb db = open_library_db(db_file);
  Song inside = make_song(1);
  inside.album_art_path = old_dir + "/cache/abc_cover.jpg";
  Song outside = make_song(2);
  outside.album_art_path = "/other/x.jpg";
  Song broken = make_song(3);
  const std::vector<Song> songs{inside, outside, broken};
  for (const Song& song : songs) {
    // The column values and the payload come from the same Song, so both start with the same cover
    // path.
    const SongRow row = song_to_row(song);
    Statement insert = db.prepare(
        "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, "
        "album_art_path, is_analyzed, is_video, payload) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?)");
    insert.bind_text(1, row.path);
    insert.bind_text(2, row.file_hash);
    insert.bind_text(3, row.title);
    insert.bind_text(4, row.artist);
    insert.bind_text(5, row.album);
    insert.bind_double(6, row.duration_secs);
    insert.bind_optional_text(7, row.album_art_path);
    insert.bind_text(8, row.payload);
    insert.run();
  }
  // Not JSON, but with a cover column to move.
  db.exec(("UPDATE songs SET payload = 'not json', album_art_path = '" + old_dir +
           "/cache/c.jpg' WHERE id = 3")
              .c_str());
}

struct CoverRow {
  std::optional<std::string> column;
  std::string payload;
};

// Ordered by id, so rows[0] belongs to make_song(1) and rows[2] to the song whose payload is not
// JSON.
std::vector<CoverRow> cover_rows(const fs::path& db_file) {
  SqliteDb db = SqliteDb::open(db_file.string(), false);
  Statement statement = db.prepare("SELECT album_art_path, payload FROM songs ORDER BY id");
  std::vector<CoverRow> rows;
  while (statement.step()) {
    rows.push_back({statement.column_optional_text(0), statement.column_text(1)});
  }
  return rows;
}

TEST(RewriteSongPathsInDb, MovesCoversInColumnAndPayloadOnly) {
  test::TempDir dir;
  const fs::path db_file = dir / "songs.db";
  seed_covers(db_file, "/old");

  rewrite_song_paths_in_db(db_file, "/old", "/new");

  const std::vector<CoverRow> rows = cover_rows(db_file);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].column, "/new/cache/abc_cover.jpg");
  // The cover is stored twice, and the payload has to be parsed to see that its copy moved too.
  // The song's own path must stay as it was.
  const Song moved = read_song_json(rows[0].payload);
  EXPECT_EQ(moved.album_art_path, fs::path("/new/cache/abc_cover.jpg"));
  EXPECT_EQ(moved.path, make_song(1).path);
  EXPECT_EQ(rows[1].column, "/other/x.jpg");
  EXPECT_EQ(rows[2].column, "/new/cache/c.jpg");
  EXPECT_EQ(rows[2].payload, "not json");

  // A missing library is passed over without an error, and no empty database file may be created
  // in its place.
  rewrite_song_paths_in_db(dir / "missing.db", "/old", "/new");
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

TEST(RewriteSongPathsInDb, AFailureHalfwayChangesNoRow) {
  test::TempDir dir;
  const fs::path db_file = dir / "songs.db";
  seed_covers(db_file, "/old");
  {
    SqliteDb db = SqliteDb::open(db_file.string(), false);
    // ABORT undoes only the statement that hits it. Changes from earlier statements would stay
    // unless the whole rewrite is rolled back, which the first row's old cover shows.
    db.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON songs WHEN old.id = 3 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  EXPECT_EQ(message_of([&] { rewrite_song_paths_in_db(db_file, "/old", "/new"); }),
            "failed rewriting songs db paths: refused");
  EXPECT_EQ(cover_rows(db_file)[0].column, "/old/cache/abc_cover.jpg");
}

// The data directory is the base directory, as on a first start.
class MoveDataPathTest : public test::LibraryTest {
 protected:
  fs::path base() const { return dir_.path(); }
  // Asks SQLite which file the live connection has open, so a test can tell a real switch from
  // files that were merely copied.
  fs::path connected_file() const {
    return with_library_connection(
        [](SqliteDb& db) { return fs::path(sqlite3_db_filename(db.handle(), "main")); });
  }

  test::ScopedEnv data_path_{"QUILLBORANT_DATA_PATH", dir_.path().string()};
  // A separate directory, so that targets below it are not inside the data directory, which would
  // be refused.
  test::TempDir elsewhere_;
};

TEST_F(MoveDataPathTest, CopiesSwitchesRecordsAndThenDeletes) {
  Song song = make_song(1);
  song.album_art_path = base() / "cache" / "abc_cover.jpg";
  // Written through the live connection: it may still sit in the write-ahead log.
  insert_songs_batch(std::span(&song, 1));
  write_file(base() / "cache/abc_cover.jpg", "jpeg");
  write_file(base() / "profiles.json", "{}");
  write_file(base() / "quillborant.log", "log");
  write_file(base() / ".secret_seed", "seed");
  (void)load_app_config();  // writes config.json
  // Does not exist yet; the move has to create it.
  const fs::path target = elsewhere_ / "karaoke";

  EXPECT_EQ(move_data_path(target), target);

  EXPECT_EQ(connected_file(), target / "songs.db");
  // Read through the connection the move has reopened, so this shows the song in the copied
  // library and not in the old one.
  const std::optional<Song> moved = get_song_by_hash(song.file_hash);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->album_art_path, target / "cache" / "abc_cover.jpg");
  EXPECT_EQ(moved->path, song.path);
  EXPECT_EQ(read_file(target / "cache/abc_cover.jpg"), "jpeg");
  EXPECT_EQ(read_file(target / "profiles.json"), "{}");
  EXPECT_EQ(load_app_config().data_path, target);
  // config.json stays in base(), and the data_path recorded there leads data_dir() on to the
  // target.
  EXPECT_EQ(data_dir(), target);

  // The write-ahead log and shared memory files belong to songs.db and must disappear along with
  // it.
  for (const char* gone : {"songs.db", "songs.db-wal", "songs.db-shm", "cache", "profiles.json"}) {
    EXPECT_FALSE(fs::exists(base() / gone)) << gone;
  }
  // These stay with the base directory: they are neither deleted there nor copied to the target.
  for (const char* kept : {"config.json", "quillborant.log", ".secret_seed"}) {
    EXPECT_TRUE(fs::exists(base() / kept)) << kept;
    EXPECT_FALSE(fs::exists(target / kept)) << kept;
  }
}

TEST_F(MoveDataPathTest, RefusesATargetInsideTheDataDirectory) {
  write_file(base() / "profiles.json", "{}");
  EXPECT_EQ(message_of([&] { move_data_path(base() / "sub"); }),
            "new data_path cannot be inside current data path");
  EXPECT_FALSE(fs::exists(base() / "sub"));
  EXPECT_EQ(connected_file(), base() / "songs.db");
}

TEST_F(MoveDataPathTest, TheSamePlaceIsOnlyRecordedAndReopened) {
  write_file(base() / "profiles.json", "{}");
  // The trailing slash makes the text differ though the place is the same. Copying and then
  // deleting here would destroy the only copy, so profiles.json must survive.
  EXPECT_EQ(move_data_path(base().string() + "/"), base().string() + "/");
  EXPECT_TRUE(fs::exists(base() / "profiles.json"));
  EXPECT_EQ(connected_file(), base() / "songs.db");
}

TEST_F(MoveDataPathTest, AMissingDataDirectoryGivesAFreshLibraryThere) {
  const fs::path missing = elsewhere_ / "gone";
  // Points the data directory at a folder that was not created, as if it had been removed since it
  // was recorded.
  write_file(base() / "config.json", "{\"data_path\": \"" + missing.string() + "\"}");
  ASSERT_EQ(data_dir(), missing);
  const fs::path target = elsewhere_ / "new";

  EXPECT_EQ(move_data_path(target), target);
  EXPECT_EQ(connected_file(), target / "songs.db");
  EXPECT_EQ(data_dir(), target);
}

}  // namespace
}  // namespace quill::core
