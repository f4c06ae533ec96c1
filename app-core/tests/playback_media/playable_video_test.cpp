/*
 * Checks ensure_playable_source_video from the stored song to the path or address it answers. Each
 * test stores songs in a fresh library, then decides what the vendor ffmpeg does: the real one, a
 * shell script that logs its runs, or none, so that a transcode that should not happen fails. The
 * copies, and what is left in their folder, are then looked at directly on disk. Two tests call
 * from several threads, since callers for one song share one run and wait for it only as long as
 * their patience lasts.
 */
#include "playback_media/playable_video.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core_error/core_error.hpp"
#include "playback_media/media_fixture.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::MediaTest;

class PlayableVideo : public MediaTest {
 protected:
  Song video_song(int n, const fs::path& path) {
    Song song = test::make_song(n, path.string());
    song.is_video = true;
    return store(song);
  }
  // The copy is named by the song's hash and not by its source, so clip.mkv of song 1 becomes
  // <hash>.mp4.
  fs::path copy_of(const Song& song) const {
    return cache() / "playable_videos" / (song.file_hash + ".mp4");
  }
  // Counts its runs and writes a small file as the copy after a pause.
  void slow_fake_ffmpeg(const std::string& pause) {
    // The run is logged before the sleep, so runs() already counts a run that is still going. The
    // empty loop over the arguments leaves the last one, the output path, in $last.
    fake_ffmpeg("echo run >> '" + (dir_ / "runs").string() + "'; sleep " + pause +
                "; for last; do :; done; echo video > \"$last\"");
  }
  int runs() const {
    // Before the first run the log does not exist, which counts as no runs.
    if (!fs::exists(dir_ / "runs")) return 0;
    const std::string text = test::read_text(dir_ / "runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::string error_of(std::string_view file_hash, SourceProviderLoader loader = nullptr,
                       std::chrono::milliseconds patience = 10s) {
    try {
      // A null loader means the usual one, so a test can set the patience alone.
      if (loader) {
        ensure_playable_source_video(file_hash, loader, patience);
      } else {
        ensure_playable_source_video(file_hash, &load_active_source_provider, patience);
      }
    } catch (const CoreError& error) {
      return error.what();
    }
    return "(no error)";
  }
};

TEST_F(PlayableVideo, AnswersWithoutCopying) {
  // Without ffmpeg a transcode would fail, so each path answered below was reached without one.
  no_ffmpeg();
  EXPECT_EQ(ensure_playable_source_video(store(test::make_song(1)).file_hash), std::nullopt);
  Song usdx = test::make_song(2);
  usdx.usdx = UsdxBundle{.txt_path = "/u/s.txt", .audio = "/u/s.mp3", .video = "/u/Clip.M4V"};
  // The upper-case extension is accepted and the path comes back as it was stored.
  EXPECT_EQ(ensure_playable_source_video(store(usdx).file_hash), "/u/Clip.M4V");
  EXPECT_EQ(ensure_playable_source_video(video_song(3, "/v/MOVIE.MP4").file_hash), "/v/MOVIE.MP4");

  const fs::path bundle = dir_ / "song.kvx";
  const Song bundled = video_song(4, bundle);
  test::write_bundle(bundle, bundled.file_hash, {{"audio.mp3", "a"}, {"video.mp4", "v"}});
  // A video inside a bundle has no path of its own; the answer names the bundle's hash and the
  // entry.
  EXPECT_EQ(ensure_playable_source_video(bundled.file_hash),
            "kvx://" + bundled.file_hash + "/video.mp4");

  EXPECT_EQ(error_of("00000000000000000000000000000009"), "Song not found");
  Song remote = test::make_song(5, "/remote/clip.mkv");
  remote.is_video = true;
  remote.origin = SongOrigin::Plex{.item_id = "7", .part_key = "/p"};
  // The plus turns the lambda, which captures nothing, into a plain function pointer.
  const auto none = +[]() -> std::unique_ptr<SourceProvider> { return nullptr; };
  EXPECT_EQ(error_of(store(remote).file_hash, none), "no active library source");
}

TEST_F(PlayableVideo, MakesTheCopyOnceAndReusesIt) {
  const fs::path source = dir_ / "clip.mkv";
  test::system_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-f",
                       "lavfi", "-i", "sine=duration=0.5", "-shortest", source.string()});
  const Song song = video_song(1, source);
  EXPECT_EQ(ensure_playable_source_video(song.file_hash), copy_of(song).string());
  const auto probe = test::measure_tone(copy_of(song));  // decodes: it is real media
  EXPECT_NEAR(probe.secs, 0.5, 0.1);
  EXPECT_EQ(fs::directory_iterator(cache() / "playable_videos")->path(), copy_of(song));

  // With ffmpeg gone, the second call can succeed only by answering the copy that is there.
  no_ffmpeg();
  EXPECT_EQ(ensure_playable_source_video(song.file_hash), copy_of(song).string());
}

TEST_F(PlayableVideo, CallersAtOnceShareOneRun) {
  // The half-second pause keeps the first run going while the other caller arrives. The script
  // never opens its input, so clip.mkv need not exist.
  slow_fake_ffmpeg("0.5");
  const Song song = video_song(1, dir_ / "clip.mkv");
  auto first =
      std::async(std::launch::async, [&] { return ensure_playable_source_video(song.file_hash); });
  auto second =
      std::async(std::launch::async, [&] { return ensure_playable_source_video(song.file_hash); });
  EXPECT_EQ(first.get(), copy_of(song).string());
  EXPECT_EQ(second.get(), copy_of(song).string());
  EXPECT_EQ(runs(), 1);
}

TEST_F(PlayableVideo, AWaitEndsAndAFailedRunLeavesNothing) {
  slow_fake_ffmpeg("1");
  const Song song = video_song(1, dir_ / "clip.mkv");
  // The loop below waits for the logged run, so the maker is certainly at work when the second
  // caller asks.
  auto maker =
      std::async(std::launch::async, [&] { return ensure_playable_source_video(song.file_hash); });
  while (runs() == 0) std::this_thread::sleep_for(10ms);
  // The patience of 200 ms ends well inside the script's pause of one second.
  EXPECT_EQ(error_of(song.file_hash, nullptr, 200ms),
            "the playable video of this song is still being made; try again later");
  // The caller that gave up did not disturb the run: the maker still gets its copy.
  EXPECT_EQ(maker.get(), copy_of(song).string());

  // This script writes part of its output before it fails, so there is something to clean up.
  fake_ffmpeg("for last; do :; done; echo part > \"$last\"; exit 1");
  const Song failing = video_song(2, dir_ / "other.mkv");
  EXPECT_EQ(error_of(failing.file_hash),
            "ffmpeg playable-video transcode failed with status exit code: 1");
  EXPECT_FALSE(fs::exists(copy_of(failing)));
  // Nothing but the first song's copy: no temporary file is left, and the song may try again.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache() / "playable_videos"), {}), 1);
  // The same ffmpeg error again, and not the one about a copy still being made, shows that the
  // failed run let go of the song.
  EXPECT_EQ(error_of(failing.file_hash),
            "ffmpeg playable-video transcode failed with status exit code: 1");
}

// A transcode killed while ffmpeg wrote left its temporary; the next one takes it away.
TEST_F(PlayableVideo, TheNextTranscodeRemovesWhatKilledOnesLeft) {
  slow_fake_ffmpeg("0");
  const fs::path folder = cache() / "playable_videos";
  // The leftover carries another hash than song 1, so the clean-up must cover the folder and not
  // just the song being transcoded.
  const std::string left = std::string(32, 'a') + ".4242.tmp.mp4";
  test::write_text(folder / left, "half a video");
  const Song song = video_song(1, dir_ / "clip.mkv");
  EXPECT_EQ(ensure_playable_source_video(song.file_hash), copy_of(song).string());
  EXPECT_FALSE(fs::exists(folder / left));
}

}  // namespace
}  // namespace quill::core
