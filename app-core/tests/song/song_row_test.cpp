/*
 * Tests the conversion of a song into a database row, which holds some fields as columns and the
 * whole song as a JSON payload. Columns and payload must agree, the payload must decode back to
 * the song, and a song that cannot be encoded must fail its whole batch.
 */
#include "song/song_row.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "song/song_fixtures.hpp"

namespace quill::core {
namespace {

using test::full_song;
using test::plain_song;

TEST(SongRow, ColumnsAreCopiesOfTheSong) {
  const SongRow row = song_to_row(full_song());
  EXPECT_EQ(row.path, "/music/Artist/Song.mp3");
  EXPECT_EQ(row.file_hash, test::kHash);
  EXPECT_EQ(row.title, "Title \"quoted\"");
  EXPECT_EQ(row.artist, "Artist");
  EXPECT_EQ(row.album, "Album");
  EXPECT_EQ(row.duration_secs, 215.34);
  EXPECT_EQ(row.album_art_path, "/cache/fedcba9876543210fedcba9876543210_cover.jpg");
  EXPECT_TRUE(row.is_analyzed);
  EXPECT_EQ(row.language, "ja");
  // The column uses a lower-case name and the payload a capitalised one, Lrc, so the two spellings
  // are not interchangeable.
  EXPECT_EQ(row.transcript_source, "lrc");
  EXPECT_TRUE(row.is_video);
  EXPECT_EQ(row.payload, write_song_json(full_song()));
  EXPECT_NE(row.payload.find(R"("transcript_source":"Lrc")"), std::string::npos);
  EXPECT_EQ(read_song_json(row.payload), full_song());

  const SongRow plain = song_to_row(plain_song());
  EXPECT_EQ(plain.album_art_path, std::nullopt);
  EXPECT_EQ(plain.language, std::nullopt);
  EXPECT_EQ(plain.transcript_source, std::nullopt);
  EXPECT_NE(plain.payload.find(R"("album_art_path":null,"is_analyzed":false,"language":null,)"
                               R"("transcript_source":null)"),
            std::string::npos);

  // An empty language is a value of its own and must not turn into a null column.
  Song empty_language = plain_song();
  empty_language.language = "";
  EXPECT_EQ(song_to_row(empty_language).language, "");

  const std::pair<TranscriptSource, const char*> columns[] = {
      {TranscriptSource::Lyrics, "lyrics"},
      {TranscriptSource::Generated, "generated"},
      {TranscriptSource::Usdx, "usdx"},
      {TranscriptSource::Lrc, "lrc"}};
  for (const auto& [source, text] : columns) {
    Song song = plain_song();
    song.transcript_source = source;
    EXPECT_EQ(song_to_row(song).transcript_source, text);
  }
}

// The fields without a column of their own live only in the payload.
TEST(SongRow, PayloadOnlyFieldsChangeOnlyThePayload) {
  const std::vector<std::function<void(Song&)>> changes = {
      [](Song& s) { s.key = "Am"; },
      [](Song& s) { s.override_key = "Bm"; },
      [](Song& s) { s.tempo = 1.2; },
      [](Song& s) { s.key_offset = 2; },
      [](Song& s) { s.usdx = UsdxBundle{.txt_path = "t", .audio = "a"}; },
      [](Song& s) { s.origin = SongOrigin::Jellyfin{.item_id = "j"}; },
      [](Song& s) { s.no_stems = true; },
  };
  SongRow base = song_to_row(plain_song());
  for (const auto& change : changes) {
    Song song = plain_song();
    change(song);
    SongRow row = song_to_row(song);
    EXPECT_NE(row.payload, base.payload);
    EXPECT_EQ(read_song_json(row.payload), song);
    // With the payload put back to the base one, the rows must be equal. That shows the change
    // reached no column, and a new column for one of these fields would fail here.
    row.payload = base.payload;
    EXPECT_EQ(row, base);
  }
}

TEST(SongRow, PathWithoutTextFormFailsTheRowAndTheBatch) {
  Song bad = full_song();
  // The byte c3 opens a two-byte UTF-8 sequence, but the bracket after it is no continuation byte,
  // so the path has no valid text form.
  bad.usdx->vocals = "/usdx/\xc3(.mp3";
  try {
    song_to_row(bad);
    // FAIL records the failure and returns from the test, so a missing exception cannot pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::Json);
    EXPECT_STREQ(error.what(), "path contains invalid UTF-8 characters");
  }
  // The bad song sits between two good ones: one failure must throw instead of returning a shorter
  // list, which would lose a song silently.
  const std::vector<Song> batch = {plain_song(), bad, full_song()};
  EXPECT_THROW(songs_to_rows(batch), CoreError);

  const std::vector<Song> good = {plain_song(), full_song()};
  const std::vector<SongRow> rows = songs_to_rows(good);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], song_to_row(full_song()));
}

// A stored song must decode again, so a non-finite duration or tempo is never stored.
TEST(SongRow, NonFiniteNumbersAreStoredNormalised) {
  Song song = plain_song();
  song.duration_secs = std::numeric_limits<double>::quiet_NaN();
  song.tempo = -std::numeric_limits<double>::infinity();
  const SongRow row = song_to_row(song);
  // Normalising turns the NaN duration into 0.0 and the infinite tempo into 1.0. Column and
  // payload must both carry the replaced duration, since a null in the payload could not be read
  // back.
  EXPECT_EQ(row.duration_secs, 0.0);
  const Song stored = read_song_json(row.payload);
  EXPECT_EQ(stored.duration_secs, 0.0);
  EXPECT_EQ(stored.tempo, 1.0);
}

}  // namespace
}  // namespace quill::core
