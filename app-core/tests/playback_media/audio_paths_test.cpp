/*
 * Pins which media get_audio_paths chooses for a song, how the result is written as JSON, and how
 * materialize_original_media finds a playable original. The two table tests rebuild their state
 * for each case: they empty the cache, delete the songs, store the case's song, create its files
 * and then compare both paths. Files and expected paths share the `@` shorthand, which resolve
 * expands before use. The last test needs neither library nor cache on disk, because a fake source
 * answers the download and captured stderr shows what was logged.
 */
#include "playback_media/audio_paths.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core_error/core_error.hpp"
#include "json/writer.hpp"
#include "library_db/records/song_records.hpp"
#include "playback_media/media_fixture.hpp"
#include "support/captured_stderr.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::MediaTest;

using test::kHash;

class AudioPathsTest : public MediaTest {
 protected:
  // "@name" stands for the file of the songs cache whose name is the hash followed by `name`.
  std::string resolve(const std::string& text) const {
    return text.starts_with("@") ? cached(kHash + text.substr(1)).string() : text;
  }
  // One byte is enough, since the expected choice depends on the file being there and not on
  // playable audio.
  void touch(const std::string& text) const { test::write_text(resolve(text), "x"); }
};

TEST_F(AudioPathsTest, ChoosesByTheStoredKeyAndTempo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto song = [](std::optional<std::string> key, std::optional<std::string> override_key,
                       double tempo, bool no_stems = false) {
    // make_song(1) carries the hash kHash, so get_audio_paths(kHash) finds this song once it is
    // stored.
    Song s = test::make_song(1);
    s.key = std::move(key);
    s.override_key = std::move(override_key);
    s.tempo = tempo;
    s.no_stems = no_stems;
    return s;
  };
  const std::vector<std::string> plain = {"@_instrumental.mp3", "@_vocals.mp3"};
  const std::vector<std::string> c_pair = {"@_instrumental_C_1.0.mp3", "@_vocals_C_1.0.mp3"};
  struct Case {
    std::string name;
    std::optional<Song> song;
    std::vector<std::string> files;
    std::string instrumental;
    std::optional<std::string> vocals;
  };
  // Variant names carry the effective key and the tempo with one decimal. 1.25 pins the rounding:
  // it lies exactly between 1.2 and 1.3 and must go up, where rounding ties to even would give
  // 1.2. Tempos 0, -2 and NaN must end at `_1.0`. An override without its rendered pair falls back
  // to the plain stems although the C pair is on disk, because that pair would sound in the wrong
  // key. With no_stems the vocals stay empty, and at the detected key a leftover D render is
  // ignored.
  std::vector<Case> cases = {
      {"unknown song", std::nullopt, {}, "@_instrumental.mp3", "@_vocals.mp3"},
      {"canonical pair before plain stems",
       song("C", std::nullopt, 1.0),
       {c_pair[0], c_pair[1], plain[0], plain[1]},
       c_pair[0],
       c_pair[1]},
      {"tempo 0 counts as 1.0", song("C", std::nullopt, 0.0), c_pair, c_pair[0], c_pair[1]},
      {"negative tempo counts as 1.0", song("C", std::nullopt, -2.0), c_pair, c_pair[0], c_pair[1]},
      {"NaN tempo counts as 1.0", song("C", std::nullopt, nan), c_pair, c_pair[0], c_pair[1]},
      {"plain stems when no canonical pair", song("C", std::nullopt, 1.0), plain, plain[0],
       plain[1]},
      {"1.25 plays the 1.3 variant",
       song("C", std::nullopt, 1.25),
       {"@_instrumental_C_1.3.mp3", "@_vocals_C_1.3.mp3", plain[0], plain[1]},
       "@_instrumental_C_1.3.mp3",
       "@_vocals_C_1.3.mp3"},
      {"shifted key with its pair",
       song("C", "D", 1.0),
       {"@_instrumental_D_1.0.mp3", "@_vocals_D_1.0.mp3", c_pair[0], c_pair[1]},
       "@_instrumental_D_1.0.mp3",
       "@_vocals_D_1.0.mp3"},
      {"shifted key without its pair: never the original key's pair", song("C", "D", 1.0), c_pair,
       plain[0], plain[1]},
      {"no stems at the detected key: the original media",
       song("C", std::nullopt, 1.0, true),
       {"@_instrumental_D_1.0.mp3", "@_vocals_D_1.0.mp3"},
       "/music/song1.mp3",
       std::nullopt},
      {"no stems, shifted: the rendered instrumental",
       song("C", "D", 1.0, true),
       {"@_instrumental_D_1.0.mp3"},
       "@_instrumental_D_1.0.mp3",
       std::nullopt},
      {"no stems, shifted, not rendered: the original media",
       song("C", "D", 1.0, true),
       {},
       "/music/song1.mp3",
       std::nullopt},
  };
  // The C pair is on disk and matches key and tempo, yet the UltraStar audio must win and serve as
  // both instrumental and vocals.
  Song usdx = song("C", std::nullopt, 1.0);
  usdx.usdx = UsdxBundle{.txt_path = "/u/s.txt", .audio = "/u/s.mp3"};
  cases.push_back({"UltraStar song without stems", usdx, c_pair, "/u/s.mp3", "/u/s.mp3"});
  // push_back copied the song, so adding stems here leaves the case above without them.
  usdx.usdx->vocals = "/u/v.mp3";
  usdx.usdx->instrumental = "/u/i.mp3";
  cases.push_back({"UltraStar song with stems", usdx, {}, "/u/i.mp3", "/u/v.mp3"});

  for (const auto& c : cases) {
    // The choice depends on which files exist, so a leftover from one case would alter the next: a
    // remaining C pair would win over plain stems.
    fs::remove_all(cache());
    fs::create_directories(cache());
    delete_all_songs();
    // Without a song the library stays empty, and the plain stem names are still expected even
    // though neither file exists.
    if (c.song) store(*c.song);
    for (const auto& file : c.files) touch(file);
    const AudioPaths paths = get_audio_paths(kHash);
    EXPECT_EQ(paths.instrumental, resolve(c.instrumental)) << c.name;
    EXPECT_EQ(paths.vocals, c.vocals ? std::optional(resolve(*c.vocals)) : std::nullopt) << c.name;
  }
}

TEST_F(AudioPathsTest, BundleEntries) {
  const fs::path bundle = dir_ / "song.kvx";
  // Each case's song points at the same bundle path; the loop rewrites that file before the song
  // is looked up.
  const auto bundle_song = [&](bool no_stems, std::optional<std::string> override_key) {
    Song s = test::make_song(1, bundle.string());
    s.key = "C";
    s.override_key = std::move(override_key);
    s.no_stems = no_stems;
    return s;
  };
  const std::string locator = std::string("kvx://") + kHash + "/";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // none: not a bundle at all
    Song song;
    std::vector<std::string> files;
    std::string instrumental;
    std::optional<std::string> vocals;
  };
  // Stem entries outrank `audio.flac`, and `vocals.mp3` is taken although a `vocals.ogg` is there
  // too. The no_stems flag reverses this: the audio entry plays even when the bundle holds stems.
  // A shifted key leaves the bundle and uses the variants rendered into the cache.
  const std::vector<Case> cases = {
      {"stems",
       {{"audio.flac", "a"}, {"vocals.mp3", "v"}, {"instrumental.mp3", "i"}, {"vocals.ogg", "o"}},
       bundle_song(false, std::nullopt),
       {},
       locator + "instrumental.mp3",
       locator + "vocals.mp3"},
      {"audio only",
       {{"audio.flac", "a"}},
       bundle_song(false, std::nullopt),
       {},
       locator + "audio.flac",
       std::nullopt},
      {"no stems plays the audio entry",
       {{"instrumental.mp3", "i"}, {"vocals.mp3", "v"}, {"audio.m4a", "a"}},
       bundle_song(true, std::nullopt),
       {},
       locator + "audio.m4a",
       std::nullopt},
      {"shifted with rendered variants",
       {{"instrumental.mp3", "i"}, {"vocals.mp3", "v"}},
       bundle_song(false, "D"),
       {"@_instrumental_D_1.0.mp3", "@_vocals_D_1.0.mp3"},
       "@_instrumental_D_1.0.mp3",
       "@_vocals_D_1.0.mp3"},
      {"unreadable bundle: the default files",
       {},
       bundle_song(false, std::nullopt),
       {},
       "@_instrumental.mp3",
       "@_vocals.mp3"},
  };
  for (const auto& c : cases) {
    fs::remove_all(cache());
    fs::create_directories(cache());
    delete_all_songs();
    // The song keeps its `.kvx` path here, so it is the reading of the file that fails, and the
    // answer falls back to the cache names.
    if (c.entries.empty()) {
      test::write_text(bundle, "not a zip");
    } else {
      test::write_bundle(bundle, kHash, c.entries);
    }
    store(c.song);
    for (const auto& file : c.files) touch(file);
    const AudioPaths paths = get_audio_paths(kHash);
    EXPECT_EQ(paths.instrumental, resolve(c.instrumental)) << c.name;
    EXPECT_EQ(paths.vocals, c.vocals ? std::optional(resolve(*c.vocals)) : std::nullopt) << c.name;
  }
}

TEST_F(AudioPathsTest, WrittenWithBothKeysAndAMalformedHashRefused) {
  const auto text = [](const AudioPaths& p) {
    return json::to_text(json::encode_value([&](json::Encoder& e) { encode_audio_paths(e, p); }));
  };
  // Missing vocals are written as an explicit null, so a reader finds both keys in either case.
  EXPECT_EQ(text({"kvx://h/audio.flac", std::nullopt}),
            R"({"instrumental":"kvx://h/audio.flac","vocals":null})");
  // The hash becomes part of file names, so text with path separators must be refused with an
  // exception, not answered with a path.
  EXPECT_THROW(get_audio_paths("../../etc/passwd"), CoreError);
}

// A library source that hands out the file it was given, or fails.
class FakeSource final : public SourceProvider {
 public:
  SourceKind kind() const override { return SourceKind::Jellyfin; }
  std::string label() const override { return "fake"; }
  void sync(const SyncContext&) override {}
  void refresh_song(Song&, const fs::path&) override {}
  // The title selects the outcome. No file is created: the returned path only shows that the cache
  // directory was passed through.
  fs::path download_source(const Song& song, const fs::path& cache_dir) override {
    if (song.title == "fails") throw CoreError::message("Jellyfin download: HTTP 500");
    return cache_dir / "downloaded.flac";
  }
  std::optional<RemoteStream> stream_video(const Song&,
                                           const std::optional<std::string>&) override {
    return std::nullopt;
  }
};

TEST(MaterializeOriginalMedia, LocalPathDownloadOrFallback) {
  Song local = test::make_song(1);
  Song remote = test::make_song(2);
  // The Jellyfin origin is what sends this song to the provider; the local one returns its own
  // path although the same factory is offered.
  remote.origin = SongOrigin::Jellyfin{.item_id = "42"};
  Song failing = remote;
  failing.title = "fails";
  // The unary plus turns a lambda without captures into a plain function pointer. The three
  // factories cover a working provider, none at all, and one whose construction throws.
  const auto fake =
      +[]() -> std::unique_ptr<SourceProvider> { return std::make_unique<FakeSource>(); };
  const auto none = +[]() -> std::unique_ptr<SourceProvider> { return nullptr; };
  const auto broken = +[]() -> std::unique_ptr<SourceProvider> {
    throw CoreError::message("invalid jellyfin source");
  };
  const fs::path cache = "/cache";
  test::CapturedStderr log;
  EXPECT_EQ(materialize_original_media(local, cache, fake), "/music/song1.mp3");
  EXPECT_EQ(materialize_original_media(remote, cache, fake), "/cache/downloaded.flac");
  EXPECT_EQ(materialize_original_media(remote, cache, none), "/music/song2.mp3");
  EXPECT_EQ(materialize_original_media(remote, cache, broken), "/music/song2.mp3");
  // A missing provider and a throwing factory both fall back to the song's own path silently; only
  // the failed download below leaves a log line.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(materialize_original_media(failing, cache, fake), "/music/song2.mp3");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[playback] Failed to materialize original "
                                                  "media: Jellyfin download: HTTP 500"});
}

}  // namespace
}  // namespace quill::core
