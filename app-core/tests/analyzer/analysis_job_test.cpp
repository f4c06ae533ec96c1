/*
 * Runs whole analysis jobs against a scripted analyzer and checks what they leave behind: the song
 * record, the queue row, the requests sent, the log and the processes. scenario() holds one entry
 * for each analyzer process started, and in it one for each request, with the replies and perhaps
 * a crash or a hang. Most tests add songs, queue them, wait until the worker is idle and then
 * look. A working analyzer stays in a slot between songs, so the number of pids tells whether it
 * was reused or replaced. The last tests call key detection and the re-keying of downloads
 * directly.
 */
#include "analyzer/analysis_job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>

#include "analyzer/analysis_commands.hpp"
#include "analyzer/analysis_pause.hpp"
#include "analyzer/analysis_queue.hpp"
#include "analyzer/analyzer_fixture.hpp"
#include "analyzer/lrc_key_detection.hpp"
#include "analyzer_client/analyzer_server.hpp"
#include "config/config_file.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "media/file_hash.hpp"
#include "platform/process.hpp"
#include "support/http_test_server.hpp"
#include "support/scoped_env.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::hash_of;

class AnalysisJobTest : public test::AnalyzerTest {
 protected:
  // Returns only when the worker has nothing left to do, so the checks that follow see the outcome
  // and no state in between.
  void analyse(const std::vector<std::string>& hashes) {
    EXPECT_EQ(enqueue_hashes(hashes, false), hashes.size());
    wait_idle();
  }

  Song stored(int n) const { return get_song_by_hash(hash_of(n)).value(); }

  // Folds a queue row into one string to compare: "none" without a row, "analyzing 40" with the
  // percentage, "failed: " and the message, otherwise the bare status such as "queued".
  std::string row_text(int n) const {
    const auto row = queue_row(hash_of(n));
    if (!row) return "none";
    if (row->status == "analyzing") return "analyzing " + std::to_string(*row->analyzing_pct);
    if (row->status == "failed") return "failed: " + row->failed_message.value_or("");
    return row->status;
  }

  // The analyze requests received, without the process index.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const std::string& line : received()) {
      // The request is what follows the first blank. In a line without one, npos + 1 is 0 and the
      // whole line is kept. Requests of other types are left out.
      const std::string text = line.substr(line.find(' ') + 1);
      if (text.find("\"analyze\"") != std::string::npos) out.push_back(text);
    }
    return out;
  }

  // Spells out the whole request expected for song n, since the tests compare complete strings.
  // The keys stand in alphabetical order, so extra goes between "hash" and "model", where
  // "language" and "lyrics" belong, and has to end with a comma.
  std::string request_for(int n, const std::string& extra = "",
                          const std::string& threshold = "0.15") const {
    return R"({"align_backend":"whisperx","audio_path":")" +
           (data_dir() / "music" / ("song" + std::to_string(n) + ".mp3")).string() +
           R"(","batch_size":8,"beam_size":8,"cache_path":")" + cache_dir().string() +
           R"(","engine":"whisper","hash":")" + hash_of(n) + "\"," + extra +
           R"("model":"large-v3","separator":"karaoke","type":"analyze",)" +
           R"("vocal_detection_threshold_pct":)" + threshold + "}";
  }
};

TEST_F(AnalysisJobTest, FullJobStoresTheResultsAndRemovesTheRow) {
  // "files" makes the scripted analyzer leave its results and "done" ends the request.
  // MissingResultsFailTheSong leaves out the first.
  scenario(R"([{"requests": [{"replies": [{"type": "progress", "pct": 15, "msg": "Separating"},
                                          "files", "done"]}]}])");
  Song song = add_song(1);
  song.key_offset = 2;
  song.override_key = "Am";
  update_song(song.file_hash, song);
  test::LogCapture log;
  analyse({hash_of(1)});

  const Song after = stored(1);
  EXPECT_TRUE(after.is_analyzed);
  EXPECT_EQ(after.language, "de");
  EXPECT_EQ(after.key, "F#m");
  EXPECT_EQ(after.transcript_source, TranscriptSource::Generated);
  EXPECT_EQ(after.tempo, 1.0);
  EXPECT_FALSE(after.no_stems);
  EXPECT_EQ(after.override_key, "Am");  // the user's choices stay
  EXPECT_EQ(after.key_offset, 2);
  EXPECT_EQ(row_text(1), "none");
  // The stored language only goes with a lyrics file.
  EXPECT_EQ(requests(), (std::vector<std::string>{request_for(1)}));
  EXPECT_TRUE(log.has("[analyzer] progress 15% Separating")) << log.text();
  EXPECT_TRUE(log.has("[analyzer] Analysis complete for " + hash_of(1))) << log.text();
  EXPECT_TRUE(lock_analyzer_server_slot().has_server());  // kept for the next song
}

TEST_F(AnalysisJobTest, RequestsFollowSettingsLyricsAndTranscriptionFlags) {
  for (int n = 1; n <= 5; ++n) add_song(n);
  fs::create_directories(cache_dir());
  for (int n : {2, 3, 5}) {
    std::ofstream(cache_dir() / (hash_of(n) + "_lyrics.json")) << R"({"lines":["la"]})";
  }
  AppConfig settings;
  // Above the range on purpose: the requests below must carry 1.0.
  settings.vocal_detection_threshold_pct = 1.7;
  // "und" names no language, whatever its case and the blanks around it, so song 3 is sent with
  // lyrics but without a language. "De" is passed on as written, though song 4 has no lyrics.
  settings.language_overrides =
      std::map<std::string, std::string>{{hash_of(3), "  UND "}, {hash_of(4), "De"}};
  save_app_config(settings);
  mark_skip_transcription(hash_of(5));
  insert_force_transcribe_hash(hash_of(5));
  std::ofstream(cache_dir() / (hash_of(5) + "_transcript.json")) << "{}";

  analyse({hash_of(1), hash_of(2), hash_of(3), hash_of(4), hash_of(5)});

  const std::string lyrics = "\"lyrics\":\"" + cache_dir().string() + "/";
  // Song 2 has no override, so its stored "fr" goes with its lyrics, while song 1 has no lyrics
  // and sends neither. Song 5 has lyrics too, but they are not sent when the transcript is kept.
  // For it, replace() with a length of 0 inserts the flag before "type", its alphabetical place.
  EXPECT_EQ(
      requests(),
      (std::vector<std::string>{
          request_for(1, "", "1.0"),
          request_for(2, "\"language\":\"fr\"," + lyrics + hash_of(2) + "_lyrics.json\",", "1.0"),
          request_for(3, lyrics + hash_of(3) + "_lyrics.json\",", "1.0"),
          request_for(4, "\"language\":\"De\",", "1.0"),
          // Keeping the transcript wins over forced transcription, which waits for the
          // next analysis that looks for lyrics.
          request_for(5, "", "1.0")
              .replace(request_for(5, "", "1.0").find("\"type\""), 0,
                       "\"skip_transcription\":true,"),
      }));
  // Each call tells whether the flag was still set: the job left the forced one alone and used up
  // the other.
  EXPECT_TRUE(remove_force_transcribe_hash(hash_of(5)));
  EXPECT_FALSE(remove_skip_transcription_hash(hash_of(5)));
  EXPECT_EQ(pids().size(), 1u);  // one process served them all, oldest first
}

TEST_F(AnalysisJobTest, ASongWithoutLyricsGetsThemFromTheLyricsService) {
  scenario(R"([{"requests": [{"replies": ["files", "done"]}, {"replies": ["files", "done"]}]}])");
  add_song(1);
  add_song(2);
  const auto lrclib = test::HttpTestServer::start();
  lrclib->set("/api/search?track_name=Song%201&artist_name=Artist",
              {.body = R"([{"trackName":"Song 1","albumName":"Album","duration":180.5,)"
                       R"("plainLyrics":"first line\nsecond line","syncedLyrics":null}])"});
  // An empty answer is no error: song 2 is analysed with neither lyrics nor language in its
  // request.
  lrclib->set("/api/search?track_name=Song%202&artist_name=Artist", {.body = "[]"});
  // Has to be in place before the songs are queued, as the job asks the service while it runs.
  const test::ScopedEnv service("QUILLBORANT_LRCLIB_URL", lrclib->url(""));
  analyse({hash_of(1), hash_of(2)});

  const std::string lyrics = "\"lyrics\":\"" + cache_dir().string() + "/";
  EXPECT_EQ(requests(),
            (std::vector<std::string>{
                request_for(1, "\"language\":\"fr\"," + lyrics + hash_of(1) + "_lyrics.json\","),
                request_for(2),
            }));
  // The line break in the plain lyrics separates the entries of the file, whose path the request
  // above carries.
  std::ifstream in(cache_dir() / (hash_of(1) + "_lyrics.json"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "{\n  \"lines\": [\n    \"first line\",\n    \"second line\"\n  ]\n}");
  EXPECT_EQ(lrclib->targets().size(), 2u);
}

// Each case gives one song two analyzers in a row. The third in the script would succeed, so a
// song that ends as failed shows that it was not started. The row names the second failure and not
// the first.
TEST_F(AnalysisJobTest, OneRetryIsSharedByCrashesAndOutOfMemory) {
  const std::string crash =
      R"({"requests": [{"replies": [{"type": "progress", "pct": 30}], "then": "crash"}]})";
  const std::string oom =
      R"({"requests": [{"replies": [{"type": "error", "kind": "oom", "msg": "CUDA OOM"}]}]})";
  const std::string works = R"({"requests": [{"replies": ["files", "done"]}]})";
  struct Case {
    std::string first;
    std::string second;
    std::string row;
    bool analysed;
  };
  const Case cases[] = {
      {crash, oom, "failed: CUDA out of memory", false},
      {oom, crash, "failed: Server crashed: Server closed connection unexpectedly", false},
      {crash, crash, "failed: Server crashed: Server closed connection unexpectedly", false},
      {oom, works, "none", true},
      {crash, works, "none", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    SCOPED_TRACE(n);
    scenario("[" + c.first + "," + c.second + "," + works + "]");
    // Each case counts its own processes; without this the starts of the case before would be
    // counted too.
    fs::remove(analyzer_dir() / "starts.log");
    add_song(n);
    test::LogCapture log;
    analyse({hash_of(n)});
    EXPECT_EQ(row_text(n), c.row);
    EXPECT_EQ(stored(n).is_analyzed, c.analysed);
    ASSERT_EQ(pids().size(), 2u);  // the failed analyzer is not started a third time
    EXPECT_FALSE(test::process_exists(pids()[0]));
    EXPECT_EQ(lock_analyzer_server_slot().has_server(), c.analysed);
    const bool first_oom = c.first == oom;
    // The line break after the second text matters: without it the search would also find the
    // longer out-of-memory message, which begins with the same words.
    EXPECT_TRUE(log.has(first_oom ? "[analyzer] Respawning server and retrying with clean GPU"
                                  : "[analyzer] Respawning server and retrying\n"))
        << log.text();
    // An analyzer left in the slot would serve the next case, which has to start with the first
    // entry of its own script.
    lock_analyzer_server_slot().clear();
  }
}

// An error reply that is not about memory belongs to the song: there is no retry, and the same
// process goes on to serve song 2.
TEST_F(AnalysisJobTest, ErrorReplyFailsTheSongAndKeepsTheAnalyzer) {
  scenario(R"([{"requests": [{"replies": [{"type": "error", "msg": "'audio_path'"}]},
                             {"replies": ["files", "done"]}]}])");
  add_song(1);
  add_song(2);
  analyse({hash_of(1), hash_of(2)});
  EXPECT_EQ(row_text(1), "failed: 'audio_path'");
  EXPECT_TRUE(stored(2).is_analyzed);
  EXPECT_EQ(pids().size(), 1u);
}

// A video song leaves its analysis with the copy the page can play, made with the vendor
// directory's ffmpeg; a copy that cannot be made is logged and the song is analysed all the same.
TEST_F(AnalysisJobTest, AVideoSongGetsItsPlayableCopy) {
  scenario(R"([{"requests": [{"replies": ["files", "done"]}, {"replies": ["files", "done"]}]}])");
  fs::create_directories(vendor_dir());
  fs::create_symlink("/usr/bin/ffmpeg", vendor_dir() / "ffmpeg");
  const auto video_song = [&](int n, const fs::path& path) {
    Song song;
    song.file_hash = hash_of(n);
    song.path = path;
    song.title = "Clip " + std::to_string(n);
    song.is_video = true;
    insert_songs_batch(std::vector<Song>{song});
  };
  const fs::path clip = data_dir() / "music" / "clip.mkv";
  fs::create_directories(clip.parent_path());
  // Half a second of test picture and tone. The ASSERT stops the test here if the clip cannot be
  // made, as the checks below would then fail for the wrong reason.
  const ProcessResult made = run_process(ProcessSpec{
      .program = "/usr/bin/ffmpeg",
      .args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-f",
               "lavfi", "-i", "sine=duration=0.5", "-shortest", clip.string()}});
  ASSERT_TRUE(made.succeeded()) << made.stderr_data;
  video_song(1, clip);
  // Plain text under a video's name, so that ffmpeg fails on it while the analysis itself
  // succeeds.
  const fs::path broken = data_dir() / "music" / "broken.mkv";
  std::ofstream(broken) << "not a video";
  video_song(2, broken);
  test::LogCapture log;

  analyse({hash_of(1), hash_of(2)});

  EXPECT_TRUE(fs::is_regular_file(cache_dir() / "playable_videos" / (hash_of(1) + ".mp4")));
  EXPECT_FALSE(fs::exists(cache_dir() / "playable_videos" / (hash_of(2) + ".mp4")));
  EXPECT_TRUE(log.has("[analyzer] Playable source-video conversion failed for " + hash_of(2) +
                      ": ffmpeg playable-video transcode failed"))
      << log.text();
  for (const int n : {1, 2}) {
    EXPECT_TRUE(stored(n).is_analyzed) << n;
    EXPECT_EQ(row_text(n), "none");
  }
}

TEST_F(AnalysisJobTest, MissingResultsFailTheSong) {
  // "done" without "files": the analyzer reports success but leaves no transcript. The job looks
  // for the file and does not rely on the reply.
  scenario(R"([{"requests": [{"replies": ["done"]}]}])");
  add_song(1);
  analyse({hash_of(1)});
  EXPECT_EQ(row_text(1), "failed: Transcript file not found after analysis");
  EXPECT_FALSE(stored(1).is_analyzed);
}

TEST_F(AnalysisJobTest, MissingSongAndFailedStartDoNotStopTheWorker) {
  // /bin/true ends at once without a handshake, so starting the analyzer fails.
  use_interpreter("/bin/true");
  add_song(2);
  test::LogCapture log;
  // Song 1 was never added and is skipped with a log line. The failed row of song 2 proves that
  // the worker went on after it.
  analyse({hash_of(1), hash_of(2)});
  EXPECT_TRUE(log.has("[analyzer] Song with hash " + hash_of(1) + " not found in store, skipping"))
      << log.text();
  EXPECT_EQ(row_text(2), "failed: Analyzer server exited before handshake");
  EXPECT_TRUE(
      log.has("[analyzer] Failed to start server: Analyzer server exited before handshake"));
}

// A song removed from the library while it waited leaves no queued row behind.
TEST_F(AnalysisJobTest, AMissingSongLosesItsQueueRow) {
  add_song(1);
  set_analysis_status(hash_of(1), QueuedStatus::queued());
  // Emptied the way a switched source empties it: the song goes, its row stays for the job.
  replace_all_songs({});
  ASSERT_EQ(row_text(1), "queued");
  test::LogCapture log;
  run_analysis_job(hash_of(1), cache_dir());
  EXPECT_TRUE(log.has("[analyzer] Song with hash " + hash_of(1) + " not found in store, skipping"));
  EXPECT_EQ(row_text(1), "none");
}

TEST_F(AnalysisJobTest, CancellingTheRunningSongStopsItsAnalyzer) {
  // After its progress the first analyzer hangs, so only the cancel can end the job. The second
  // entry is for the process started for song 2.
  scenario(R"([{"requests": [{"replies": [{"type": "progress", "pct": 40, "msg": "separating"},
                                          {"type": "progress", "pct": 41, "msg": "separated"}],
                              "then": "hang"}]},
               {"requests": [{"replies": ["files", "done"]}]}])");
  add_song(1);
  add_song(2);
  test::LogCapture log;
  EXPECT_EQ(enqueue_hashes({hash_of(1)}, false), 1u);
  // Mid-request; the progress before the last one logged has reached the song's row.
  ASSERT_TRUE(log.wait_for("[analyzer] progress 41% separated"));
  EXPECT_THAT(row_text(1), testing::AnyOf("analyzing 40", "analyzing 41"));
  EXPECT_EQ(cancel_analysis(SongTarget{SongTarget::Hashes{{hash_of(1)}}}), 1u);
  wait_idle();

  EXPECT_EQ(row_text(1), "none");
  EXPECT_FALSE(stored(1).is_analyzed);
  EXPECT_TRUE(log.has("[analyzer] Analysis cancelled for " + hash_of(1))) << log.text();
  ASSERT_EQ(pids().size(), 1u);
  // The analyzer is stuck in the middle of a request and of no more use, so the cancel ends the
  // process and empties the slot.
  EXPECT_FALSE(test::process_exists(pids()[0]));
  EXPECT_FALSE(lock_analyzer_server_slot().has_server());

  analyse({hash_of(2)});  // the next song gets a new analyzer
  EXPECT_TRUE(stored(2).is_analyzed);
  EXPECT_EQ(pids().size(), 2u);
}

TEST_F(AnalysisJobTest, ResetOfTheRunningSongIsRedone) {
  scenario(R"([{"requests": [{"replies": [{"type": "progress", "pct": 40, "msg": "separating"}],
                              "then": "hang"}]},
               {"requests": [{"replies": ["files", "done"]}]}])");
  add_song(1);
  test::LogCapture log;
  EXPECT_EQ(enqueue_hashes({hash_of(1)}, false), 1u);
  ASSERT_TRUE(log.wait_for("[analyzer] progress 40% separating"));  // mid-request
  // Unlike a cancel, a reset keeps the song in the queue: the hanging analyzer is stopped and a
  // second one gets the same song, hence the two requests below.
  EXPECT_EQ(reset_song_analysis(hash_of(1), true), 1u);
  wait_idle();
  EXPECT_TRUE(stored(1).is_analyzed);
  EXPECT_EQ(row_text(1), "none");
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(AnalysisJobTest, APauseStopsTheAnalyzerAndTheSongIsRedoneAfterIt) {
  scenario(R"([{"requests": [{"replies": [{"type": "progress", "pct": 40}], "then": "hang"}]},
               {"requests": [{"replies": ["files", "done"]}, {"replies": ["files", "done"]}]}])");
  add_song(1);
  add_song(2);
  EXPECT_EQ(enqueue_hashes({hash_of(1), hash_of(2)}, false), 2u);
  ASSERT_TRUE(test::eventually([&] { return row_text(1) == "analyzing 40"; }));
  {
    // The pause lasts as long as this object lives; the closing brace of the block lets the worker
    // go on.
    const AnalysisPause pause = pause_analysis();
    ASSERT_EQ(pids().size(), 1u);
    EXPECT_TRUE(test::eventually([&] { return !test::process_exists(pids()[0]); }));
    // The worker takes the interrupted song again first and waits for the analyzer.
    EXPECT_TRUE(test::eventually([&] {
      // The lock is taken anew for each try and released after it, so the worker can change the
      // queue in between.
      const LockedAnalysisQueue queue = lock_analysis_queue();
      return queue->current_hash == hash_of(1) &&
             queue->pending_hashes == std::deque<std::string>{hash_of(2)};
    }));
    EXPECT_EQ(row_text(2), "queued");
  }
  wait_idle();
  EXPECT_TRUE(stored(1).is_analyzed);
  EXPECT_TRUE(stored(2).is_analyzed);
  EXPECT_EQ(pids().size(), 2u) << "one new analyzer after the pause";
}

TEST_F(AnalysisJobTest, KeyDetectionThreadCopiesTheKeyIntoTheSong) {
  add_song(1);
  add_song(2);
  test::LogCapture log;
  // The analyzer stamps the key into the transcript; the thread copies it into the record.
  lrc_key_detection_main(data_dir() / "music/song1.mp3", hash_of(1));
  EXPECT_EQ(stored(1).key, "F#m");
  EXPECT_TRUE(log.has("[analyzer] LRC key detection complete for " + hash_of(1))) << log.text();
  EXPECT_NE(requests().at(0).find(R"("skip_separation":true,"skip_transcription":true)"),
            std::string::npos);

  // The analyzer of song 1 would serve song 2 as well. Only an empty slot makes the next call
  // start the new interpreter.
  lock_analyzer_server_slot().clear();
  use_interpreter("/bin/true");
  lrc_key_detection_main(data_dir() / "music/song2.mp3", hash_of(2));
  EXPECT_EQ(stored(2).key, std::nullopt);
  EXPECT_TRUE(log.has("[analyzer] LRC key detection failed for " + hash_of(2) +
                      ": Analyzer server exited before handshake"))
      << log.text();
}

// A media server's song, downloaded into sources/ as the Jellyfin source does.
class FakeProvider : public SourceProvider {
 public:
  explicit FakeProvider(std::string content) : content_(std::move(content)) {}
  SourceKind kind() const override { return SourceKind::Jellyfin; }
  std::string label() const override { return "fake"; }
  void sync(const SyncContext&) override {}
  void refresh_song(Song&, const fs::path&) override {}
  // Names the download after the song's current hash and not after its bytes, as the content is
  // known only once it is there. Moving it to the content's hash is left to the code under test.
  fs::path download_source(const Song& song, const fs::path& dir) override {
    const fs::path path = dir / "sources" / (song.file_hash + ".flac");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content_;
    return path;
  }
  std::optional<RemoteStream> stream_video(const Song&,
                                           const std::optional<std::string>&) override {
    return std::nullopt;
  }

 private:
  std::string content_;
};

// The song starts out under a key that has nothing to do with its bytes. Once the download is
// hashed, the file name, the record and the queue row have to move to the new key together, or one
// of them would point to a song that no longer exists.
TEST_F(AnalysisJobTest, RemoteSongsAreReKeyedToTheirContent) {
  Song song = add_song(1);
  song.origin = SongOrigin::Jellyfin{"item-1", std::nullopt, std::nullopt};
  update_song(song.file_hash, song);
  song = stored(1);
  // Stands for the running job. The row has to follow the song to its new hash and keep its
  // status.
  upsert_queue_entry(hash_of(1), "analyzing", 0, std::nullopt);

  FakeProvider provider("remote audio");
  const PreparedAudio prepared = prepare_remote_song_audio(song, cache_dir(), provider);
  const fs::path download = cache_dir() / "sources" / (hash_of(1) + ".flac");
  const std::string content_hash = compute_file_hash(prepared.audio_path);
  EXPECT_EQ(prepared.file_hash, content_hash);
  EXPECT_EQ(prepared.audio_path, cache_dir() / "sources" / (content_hash + ".flac"));
  EXPECT_EQ(prepared.song.file_hash, content_hash);
  EXPECT_EQ(prepared.song.path, prepared.audio_path);
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(get_song_by_hash(hash_of(1)));
  EXPECT_EQ(get_song_by_hash(content_hash)->path, prepared.audio_path);
  EXPECT_EQ(row_text(1), "none");
  EXPECT_EQ(queue_row(content_hash)->status, "analyzing");

  // The same content again, under a song that still has the item's key (the re-keyed song has
  // left the library meanwhile): the earlier file is analysed and the new download dropped.
  with_library_connection([](SqliteDb& db) { db.exec("DELETE FROM songs"); });
  Song again = song;
  again.file_hash = hash_of(2);
  insert_songs_batch(std::vector<Song>{again});
  const PreparedAudio second = prepare_remote_song_audio(again, cache_dir(), provider);
  EXPECT_EQ(second.audio_path, prepared.audio_path);
  EXPECT_FALSE(fs::exists(cache_dir() / "sources" / (hash_of(2) + ".flac")));

  // Content that hashes to the song's key needs no move.
  Song keyed = song;
  // The provider now writes the file under its content's hash from the start, so source and target
  // are one path and the file must not be dropped as a duplicate.
  keyed.file_hash = compute_file_hash(prepared.audio_path);
  const PreparedAudio same = prepare_remote_song_audio(keyed, cache_dir(), provider);
  EXPECT_EQ(same.file_hash, keyed.file_hash);
}

// Two server items whose downloads are the same bytes (an album track and its compilation
// copy): the first moves to its content's file, the second finds that file there, drops its own
// download and moves to the same hash, keeping its own path and entry. An analysis of either
// marks both analysed, each still its own item.
TEST_F(AnalysisJobTest, TwoItemsWithOneContentBothMoveToItsHash) {
  const auto item = [&](int n, const std::string& id, const std::string& title) {
    Song song;
    song.path = cache_dir() / "sources" / (hash_of(n) + ".flac");
    song.file_hash = hash_of(n);
    song.title = title;
    song.origin = SongOrigin::Jellyfin{id, std::nullopt, std::nullopt};
    return song;
  };
  const Song album = item(1, "album-track", "Album take");
  const Song compilation = item(2, "compilation-track", "Compilation take");
  insert_songs_batch(std::vector<Song>{album, compilation});

  FakeProvider provider("the same audio");
  const PreparedAudio first = prepare_remote_song_audio(album, cache_dir(), provider);
  const PreparedAudio second = prepare_remote_song_audio(compilation, cache_dir(), provider);
  EXPECT_EQ(second.audio_path, first.audio_path);
  EXPECT_EQ(second.file_hash, first.file_hash);
  EXPECT_FALSE(fs::exists(compilation.path));

  // Two records share this hash by now, and the one update must reach both. The rows built below
  // mean nothing if it fails.
  ASSERT_TRUE(update_song_analysis_fields(first.file_hash, true, "en", TranscriptSource::Generated,
                                          "Am", std::nullopt));
  std::vector<std::string> rows;
  for (const Song& song : get_songs_by_hashes(std::vector<std::string>{first.file_hash})) {
    const auto* origin = song.origin.as<SongOrigin::Jellyfin>();
    // One line for each song with file name, title, item and state, so a mix-up of the two shows
    // in a single comparison. A "?" would mean that the origin was lost.
    rows.push_back(song.path.filename().string() + " " + song.title + " " +
                   (origin ? origin->item_id : "?") + (song.is_analyzed ? " analysed" : ""));
  }
  // Songs with the same hash come in no order this test relies on, and how the content's hash
  // sorts against hash_of(2) is not spelled out, so both lists are sorted.
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> expected{
      first.file_hash + ".flac Album take album-track analysed",
      hash_of(2) + ".flac Compilation take compilation-track analysed"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace quill::core
