#include "kvx_format/song_from_bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "kvx_format/kvx_song_meta.hpp"
#include "support/bundle_builder.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::BundleDraft;
using test::ZipItem;

fs::path cover_file(const fs::path& cache, std::string_view picture) {
  return cache / (test::digest32(picture) + "_cover.jpg");
}

class SongFromBundle : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(cache_); }

  fs::path write(const BundleDraft& draft, const std::string& name = "song.kvx") {
    const fs::path path = dir_ / name;
    test::write_zip(path, draft.archive());
    return path;
  }

  test::TempDir dir_;
  fs::path cache_ = dir_ / "cache";
};

TEST_F(SongFromBundle, ImportsAnAnalysedVideoWithItsCover) {
  BundleDraft draft = test::importable_draft();
  draft.metadata = write_bundle_song_meta(KvxSongMeta{
      .title = "Back in Black",
      .artist = "AC/DC",
      .album = "Back in Black",
      .duration_secs = 255.5,
      .is_analyzed = true,
      .language = "en",
      .transcript_source = TranscriptSource::Generated,
      .key = "E",
      .is_video = true,
  });
  draft.files.insert(draft.files.begin() + 2, ZipItem{"cover.jpg", "jpeg bytes"});
  draft.files.push_back({"lyrics.json", "{}"});
  draft.files.push_back({"video.mp4", "film"});
  const fs::path path = write(draft);

  const Song song = song_from_bundle(path, cache_);

  const Song expected{
      .path = path,
      .file_hash = test::digest32(test::read_file(path)),
      .title = "Back in Black",
      .artist = "AC/DC",
      .album = "Back in Black",
      .duration_secs = 255.5,
      .album_art_path = cover_file(cache_, "jpeg bytes"),
      .is_analyzed = true,
      .language = "en",
      .transcript_source = TranscriptSource::Generated,
      .key = "E",
      .is_video = true,
      .origin = SongOrigin::LocalFile{},
  };
  EXPECT_EQ(song, expected);
  EXPECT_EQ(test::read_file(*song.album_art_path), "jpeg bytes");
}

struct Accepted {
  const char* label;
  std::function<void(BundleDraft&)> change;
  bool is_analyzed;
  bool no_stems;
};

TEST_F(SongFromBundle, AcceptsWhatTheMetadataAsksFor) {
  const std::vector<Accepted> rows = {
      {"the four required values as an array, duration 0",
       [](BundleDraft& d) { d.metadata = json::parse(R"(["T","A","B",0])"); }, true, false},
      {"no stems with one audio entry",
       [](BundleDraft& d) {
         d.metadata.as_object().insert_or_assign("no_stems", true);
         d.files[0] = {"audio.mp3", "mix"};
         d.files.erase(d.files.begin() + 1);
       },
       true, true},
      {"no stems with the stems alongside",
       [](BundleDraft& d) {
         d.metadata.as_object().insert_or_assign("no_stems", true);
         d.files.push_back({"audio.flac", "mix"});
       },
       true, true},
      {"stems with an audio entry alongside",
       [](BundleDraft& d) {
         d.files.push_back({"audio.mp3", "mix"});
       },
       true, false},
      {"not analysed: a malformed transcript is not read",
       [](BundleDraft& d) {
         d.metadata.as_object().insert_or_assign("is_analyzed", false);
         d.files[2].content = "{";
       },
       false, false},
  };
  for (const Accepted& row : rows) {
    SCOPED_TRACE(row.label);
    BundleDraft draft = test::importable_draft();
    row.change(draft);
    const Song song = song_from_bundle(write(draft), cache_);
    EXPECT_EQ(song.is_analyzed, row.is_analyzed);
    EXPECT_EQ(song.no_stems, row.no_stems);
    EXPECT_EQ(song.tempo, 1.0);
    EXPECT_EQ(song.key_offset, 0);
    EXPECT_FALSE(song.is_video || song.language || song.key || song.override_key ||
                 song.transcript_source || song.album_art_path);
  }
}

TEST_F(SongFromBundle, BundlesShareACoverFileThatIsNeverRewritten) {
  BundleDraft first = test::importable_draft();
  first.files.push_back({"cover.jpg", "picture"});
  BundleDraft second = first;
  second.files[1].content = "other vocals";
  const fs::path shared = cover_file(cache_, "picture");

  EXPECT_EQ(song_from_bundle(write(first, "a.kvx"), cache_).album_art_path, shared);
  test::write_file(shared, "changed since");
  EXPECT_EQ(song_from_bundle(write(second, "b.kvx"), cache_).album_art_path, shared);
  EXPECT_EQ(test::read_file(shared), "changed since");
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_), fs::directory_iterator()), 1);
}

TEST_F(SongFromBundle, OnlyTheFirstCoverEntryIsTried) {
  BundleDraft draft = test::importable_draft();
  draft.files.push_back({"cover.png", "png"});
  draft.files.push_back({"cover.jpg", "jpeg"});
  core::Manifest manifest = draft.manifest();
  manifest.entries[3].blake3 = test::digest32("not the png");
  test::write_zip(dir_ / "song.kvx", draft.archive(manifest));

  const Bundle bundle = read_bundle_manifest(dir_ / "song.kvx");
  EXPECT_EQ(cover_from_bundle(bundle, cache_), std::nullopt);
  EXPECT_TRUE(fs::is_empty(cache_));
}

TEST(KvxSongMeta, WritesAll13KeysInAscendingOrderAndReadsThemBack) {
  Song song;
  song.title = "T";
  song.artist = "A";
  song.album = "B";
  song.duration_secs = 1.5;
  song.override_key = "Am";
  song.tempo = 1.25;
  song.key_offset = 2;
  const KvxSongMeta meta = bundle_meta_from_song(song);
  const json::Value value = write_bundle_song_meta(meta);

  EXPECT_EQ(json::to_text(value),
            R"({"album":"B","artist":"A","duration_secs":1.5,"is_analyzed":false,)"
            R"("is_video":false,"key":null,"key_offset":2,"language":null,"no_stems":false,)"
            R"("override_key":"Am","tempo":1.25,"title":"T","transcript_source":null})");
  EXPECT_EQ(json::decode_value(value, decode_kvx_song_meta), meta);
}

}  // namespace
}  // namespace quill::core
