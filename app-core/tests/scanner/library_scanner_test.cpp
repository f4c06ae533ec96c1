/*
 * Checks library scans from start to finish, and the reconciling of cached analyses with stored
 * songs. Some tests configure a real folder or a fake media server and call trigger_scan, then
 * wait for the scan to end; others hand a scripted source to run_library_scan and look at the
 * results as soon as it returns. The reconcile tests put files into the cache and compare the
 * returned counts with the songs and queue rows. The tests work on shared state: the library
 * database, the analysis queue, the app config and the scan generation, whose advance makes an
 * earlier scan outdated.
 */
#include "scanner/library_scanner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "analyzer/queue_fixture.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "json/writer.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "media/file_hash.hpp"
#include "platform/file_io.hpp"
#include "support/captured_stderr.hpp"
#include "support/error_of.hpp"
#include "support/plex_fake.hpp"

namespace quill::core {
namespace {

// A source whose sync runs the test's function.
class ScriptedSource final : public SourceProvider {
 public:
  explicit ScriptedSource(std::function<void(const SyncContext&)> sync) : sync_(std::move(sync)) {}
  SourceKind kind() const override { return SourceKind::Folder; }
  std::string label() const override { return "scripted"; }
  // An exception from the test's function passes straight through to the scan, which is how the
  // tests script a failing source.
  void sync(const SyncContext& context) override { sync_(context); }
  void refresh_song(Song&, const std::filesystem::path&) override {}
  std::filesystem::path download_source(const Song& song, const std::filesystem::path&) override {
    return song.path;
  }
  std::optional<RemoteStream> stream_video(const Song&,
                                           const std::optional<std::string>&) override {
    return std::nullopt;
  }

 private:
  std::function<void(const SyncContext&)> sync_;
};

// A one-second mono WAV file, which the folder source reads as a song.
void write_wav(const std::filesystem::path& path) {
  std::string bytes = "RIFF";
  // Appends the low bytes first, as RIFF requires: put(16000, 4) writes 80 3e 00 00, since 16000
  // is 0x3e80.
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and 8
  // of the data header make 36, then come 16000 bytes of samples.
  put(36 + 16000, 4);
  bytes += "WAVEfmt ";
  // The format chunk in field order: length 16, PCM, one channel, 8000 samples a second, 8000 * 2
  // = 16000 bytes a second, 2 bytes a frame, 16 bits a sample. The 16000 data bytes therefore last
  // one second.
  for (const auto& [value, size] :
       {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {8000u, 4}, {16000u, 4}, {2u, 2}, {16u, 2}}) {
    put(value, size);
  }
  bytes += "data";
  put(16000, 4);
  bytes.append(16000, '\0');
  // Lets a test name a music folder that does not exist yet.
  std::filesystem::create_directories(path.parent_path());
  write_file_atomically(path, bytes);
}

class ScannerTest : public test::QueueTest {
 protected:
  void set_auto_analyze(bool on) {
    update_app_config([&](AppConfig& config) { config.auto_analyze = on; });
  }
  void use_folder(const std::filesystem::path& folder) {
    update_app_config(
        [&](AppConfig& config) { config.library_source = LibrarySource::Folder{folder}; });
  }
  // The scan thread has no completion signal of its own: with auto_analyze on, the queue ordering
  // a worker marks the end of a successful scan that found an unanalysed song.
  static bool wait_for_worker_order() { return test::g_workers_started.wait_for(1); }
  // Sorted, so that a comparison does not depend on the order in which the paths are loaded.
  std::vector<std::string> song_paths() const {
    std::vector<std::string> paths;
    for (const std::string& path : load_song_paths()) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  void transcript(const std::string& hash, const std::string& text) {
    touch(cache() / (hash + "_transcript.json"), text);
  }
  // A transcript needs both of these files beside it to count as a complete analysis, unless it
  // says no_stems.
  void stems(const std::string& hash) {
    touch(cache() / (hash + "_vocals.mp3"));
    touch(cache() / (hash + "_instrumental.mp3"));
  }
};

TEST(ReconcileSummaryJson, KeysComeInTheirOrder) {
  const auto text = [](const CacheReconcileSummary& summary) {
    return json::encode_text([&](json::Encoder& out) { reconcile_summary_to_value(out, summary); });
  };
  EXPECT_EQ(text({}), R"({"matched":0,"updated":0,"skipped":0})");
  // Three different numbers, so two swapped fields would show.
  EXPECT_EQ(text({5, 3, 2}), R"({"matched":5,"updated":3,"skipped":2})");
}

TEST_F(ScannerTest, WithoutASourceAScanOnlySupersedesTheRunningOne) {
  store_songs(2);
  set_analysis_status(std::string(32, '1'), QueuedStatus::queued());
  set_library_meta("/music", 2);
  const std::uint64_t before = current_scan_generation();

  const test::CapturedStderr log;
  trigger_scan({});
  // The generation advances even though nothing is scanned, so a scan still running under the old
  // number is outdated.
  EXPECT_EQ(current_scan_generation(), before + 1);
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{"[scanner] No library source configured; ignoring scan request"}));
  // The songs, the queue row and the meta row all survive: a missing source is not treated as a
  // switch to another one.
  EXPECT_EQ(song_paths().size(), 2u);
  EXPECT_EQ(load_analysis_queue().entries.size(), 1u);
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"/music", 2}));
}

TEST_F(ScannerTest, ASwitchedSourceEmptiesTheLibraryBeforeItsScan) {
  store_songs(2);
  set_analysis_status(test::make_song(1).file_hash, QueuedStatus::failed("boom"));
  // The stored folder differs from the one configured below, and that difference is what makes
  // this scan a switch of source.
  set_library_meta("/old", 2);
  const std::filesystem::path music = dir_ / "music";
  write_wav(music / "new.wav");
  use_folder(music);
  set_auto_analyze(true);

  trigger_scan({});
  // Old songs and rows are gone at once; the new scan then adds and queues its own song.
  ASSERT_TRUE(wait_for_worker_order());
  EXPECT_EQ(song_paths(), (std::vector<std::string>{(music / "new.wav").string()}));
  EXPECT_EQ(load_library_meta().folder, music.string());
  const AnalysisQueue queue = load_analysis_queue();
  // A single row shows two things: the failed row of the old song is gone, and the new song has
  // been queued.
  ASSERT_EQ(queue.entries.size(), 1u);
  EXPECT_EQ(queue.entries.begin()->second, QueuedStatus::queued());
}

// A folder that is not there cannot fill the library again: nothing is emptied for it.
TEST_F(ScannerTest, AFolderThatCannotBeReadEmptiesNothing) {
  const std::vector<std::string> hashes = store_songs(2);
  set_analysis_status(hashes[0], QueuedStatus::queued());
  set_library_meta("/old", 2);
  const std::filesystem::path missing = dir_ / "missing";
  use_folder(missing);

  const test::CapturedStderr log;
  std::vector<std::string> reported;
  // Nothing is waited for before the checks below, so the refusal has to be logged and reported
  // before trigger_scan returns.
  trigger_scan([&](const std::string& reason) { reported.push_back(reason); });
  const std::string reason =
      "cannot read library folder " + missing.string() + ": No such file or directory (os error 2)";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[scanner] Scan failed: " + reason}));
  EXPECT_EQ(reported, (std::vector<std::string>{reason}));
  EXPECT_EQ(song_paths().size(), 2u);
  EXPECT_EQ(load_analysis_queue().entries.size(), 1u);
  // The meta row still names the old folder. Were it changed here, the library would be recorded
  // under a folder that never supplied its songs.
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"/old", 2}));
}

// The configured folder written another way is the same library: it is not emptied, so the
// songs keep their edits.
TEST_F(ScannerTest, AMediaServerThatDoesNotAnswerIsRefusedBeforeItIsStored) {
  auto server = test::FakePlexServer::start();
  LibrarySource::Plex plex{.base_url = server->base_url(),
                           .server_name = "Den",
                           .access_token = "server-token",
                           .client_id = "c",
                           .section_ids = {"1"}};
  // The server accepts its token at first, which shows that the two refusals below come from the
  // changes made in between.
  EXPECT_EQ(test::error_of([&] { check_library_source(plex); }), "(no error)");
  server->revoke_token();
  EXPECT_EQ(test::error_of([&] { check_library_source(plex); }),
            "Plex verify server: HTTP status 401 Unauthorized");
  // Nothing is expected to listen on this port, so the connection itself fails. Only the prefix is
  // compared, as the rest depends on the kind of network failure.
  plex.base_url = "http://127.0.0.1:1";
  EXPECT_TRUE(
      test::error_of([&] { check_library_source(plex); }).starts_with("Plex verify server: "));
}

TEST_F(ScannerTest, AnotherFormOfTheFolderPathKeepsTheLibrary) {
  const std::filesystem::path music = dir_ / "music";
  write_wav(music / "song.wav");
  use_folder(music);
  set_auto_analyze(true);
  trigger_scan({});
  ASSERT_TRUE(wait_for_worker_order());
  const std::string hash = compute_file_hash(music / "song.wav");
  Song song = get_song_by_hash(hash).value();
  // The edit serves as a marker: a library that was emptied and scanned again would hold the same
  // path and hash, but not this offset.
  song.key_offset = 3;
  update_song(hash, song);

  // Queued afresh by the next scan, which marks its end.
  clear_analysis_queue();
  *lock_analysis_queue() = AnalysisQueueState{};
  // Without the reset the order from the first scan would satisfy the wait below at once, and the
  // checks could run before the second scan ends.
  test::g_workers_started.reset();
  // A trailing slash is enough to make the two path strings differ while they name the same
  // folder.
  use_folder(music.string() + "/");
  trigger_scan({});
  ASSERT_TRUE(wait_for_worker_order());
  EXPECT_EQ(song_paths(), (std::vector<std::string>{(music / "song.wav").string()}));
  EXPECT_EQ(get_song_by_hash(hash).value().key_offset, 3);
}

TEST_F(ScannerTest, TheSameSourceKeepsItsQueueRows) {
  const std::filesystem::path music = dir_ / "music";
  write_wav(music / "song.wav");
  use_folder(music);
  set_auto_analyze(true);
  // The meta row already names the folder about to be scanned, so the scan sees no change of
  // source.
  set_library_meta(music.string(), 0);
  // No stored song has this hash, so the row can stand for leftovers of earlier work: it survives
  // unless the queue is emptied.
  set_analysis_status(std::string(32, '9'), QueuedStatus::failed("kept"));

  trigger_scan({});
  ASSERT_TRUE(wait_for_worker_order());
  EXPECT_EQ(load_analysis_queue().entries.at(std::string(32, '9')), QueuedStatus::failed("kept"));
}

TEST_F(ScannerTest, AnUnreadableMetaRowCountsAsAnotherSource) {
  set_analysis_status(std::string(32, '9'), QueuedStatus::failed("dropped"));
  // Without its meta row the library does not say which source filled it. The setup otherwise
  // follows the previous test, yet here the leftover row has to go.
  inspect().exec("DELETE FROM library_meta");
  const std::filesystem::path music = dir_ / "music";
  write_wav(music / "song.wav");
  use_folder(music);
  set_auto_analyze(true);

  trigger_scan({});
  ASSERT_TRUE(wait_for_worker_order());
  EXPECT_FALSE(load_analysis_queue().entries.contains(std::string(32, '9')));
}

// The counts alone (0 of 0) cannot tell a scan under way from one that found nothing: the scan's
// state comes along, with the files it could not read.
TEST_F(ScannerTest, TheCountsTellAScanUnderWayFromOneThatFoundNothing) {
  // The second folder gives 2 unreadable files: the empty mp3, and the song text whose #MP3 line
  // names an audio file that is not there.
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> fill;
    std::uint64_t unreadable;
  } cases[] = {
      {"an empty folder", [](const std::filesystem::path&) {}, 0},
      {"an empty mp3 and an UltraStar text without its audio",
       [](const std::filesystem::path& folder) {
         touch(folder / "empty.mp3", "");
         touch(folder / "Missing Audio" / "song.txt",
               "#TITLE:Missing Audio\n#ARTIST:Broken\n#MP3:gone.mp3\n#BPM:300\n: 0 4 60 la\nE\n");
       },
       2},
  };
  for (const auto& c : cases) {
    const std::filesystem::path music = dir_ / "music" / c.name;
    std::filesystem::create_directories(music);
    c.fill(music);
    use_folder(music);
    trigger_scan({});
    // These scans find no song to queue, so no worker is ordered and wait_for_worker_order could
    // not mark their end.
    wait_for_scans();
    // The expected value names only the folder and the unreadable count, so every other field in
    // the JSON must have its default: no songs, no scan under way and no error.
    EXPECT_EQ(songs_meta_to_json(songs_meta_with_scan_state()),
              songs_meta_to_json({.folder = music.string(), .unreadable_count = c.unreadable}))
        << c.name;
  }

  // A media server that lists nothing: under way while it is asked, then ended with nothing.
  auto server = test::FakePlexServer::start();
  server->set_sections({{"1", "Music", "artist", {}}});
  // Two promises hold the scan in the middle: the first tells the test that a request has arrived,
  // the second lets the server answer it.
  std::promise<void> asked;
  std::promise<void> answer;
  // Shared, because the handler waits on it again for each further request.
  std::shared_future<void> answered = answer.get_future().share();
  std::once_flag first;
  server->on_request([&](const test::FakeRequest&) {
    // A promise can be set only once; a second request would otherwise throw from set_value.
    std::call_once(first, [&] { asked.set_value(); });
    answered.wait();
  });
  update_app_config([&](AppConfig& config) {
    config.library_source = LibrarySource::Plex{.base_url = server->base_url(),
                                                .server_name = "Den",
                                                .access_token = "server-token",
                                                .client_id = "c",
                                                .section_ids = {"1"}};
  });
  trigger_scan({});
  asked.get_future().wait();
  // Read between the first request and its answer, when the scan cannot have finished.
  const SongsMeta during = songs_meta_with_scan_state();
  // Must come before wait_for_scans: the scan waits for the server and the server for this
  // promise, so the other order would hang.
  answer.set_value();
  wait_for_scans();
  EXPECT_TRUE(during.scanning);
  // The counts are unsigned, so a sum of zero means that both are zero.
  EXPECT_EQ(during.count + during.processed_count, 0u);
  const SongsMeta after = songs_meta_with_scan_state();
  EXPECT_FALSE(after.scanning);
  EXPECT_EQ(after.count + after.processed_count + after.unreadable_count, 0u);
  EXPECT_FALSE(after.folder.empty());
}

// Only a current successful scan queues the library; a failed one, superseded or not, is logged
// and told to whoever started it, and a successful one tells nothing.
TEST_F(ScannerTest, OnlyACurrentSuccessfulScanQueuesTheLibraryAndAFailedOneIsReported) {
  store_songs(2);
  // The sync function decides how a scan ends: returning is success, throwing is failure, and
  // calling next_scan_generation outdates the scan from within, as a newer request would.
  const struct {
    const char* name;
    bool auto_analyze;
    std::function<void(const SyncContext&)> sync;
    bool queues;
    const char* failure;
  } cases[] = {
      {"current", true, [](const SyncContext&) {}, true, nullptr},
      {"auto_analyze off", false, [](const SyncContext&) {}, false, nullptr},
      {"superseded", true, [](const SyncContext&) { next_scan_generation(); }, false, nullptr},
      {"failed", true, [](const SyncContext&) { throw CoreError::message("boom"); }, false, "boom"},
      {"superseded, then failed", true,
       [](const SyncContext&) {
         next_scan_generation();
         throw CoreError::message("late boom");
       },
       false, "late boom"},
  };
  for (const auto& c : cases) {
    // Both the stored rows and the state in memory are reset, so the rows counted below come from
    // this case alone.
    clear_analysis_queue();
    *lock_analysis_queue() = AnalysisQueueState{};
    set_auto_analyze(c.auto_analyze);
    const test::CapturedStderr log;
    std::vector<std::string> reported;
    // The generation is taken right at the call, so the scan starts out current and stays so
    // unless its own sync moves the number on.
    run_library_scan(std::make_unique<ScriptedSource>(c.sync), next_scan_generation(),
                     [&](const std::string& reason) { reported.push_back(reason); });
    // The expected 2 are the songs stored at the top: a successful scan queues the unanalysed
    // songs already in the library, even when its sync adds none.
    EXPECT_EQ(load_analysis_queue().entries.size(), c.queues ? 2u : 0u) << c.name;
    const std::vector<std::string> failures =
        c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{};
    EXPECT_EQ(reported, failures) << c.name;
    if (c.failure) {
      EXPECT_EQ(log.lines(),
                (std::vector<std::string>{std::string("[scanner] Scan failed: ") + c.failure}))
          << c.name;
    }
  }
}

// Another program holds the library from the end of a first scan's rows on, longer than the
// library's wait for it: the scan fails, told as its failure, because the indexes its store left
// out could not be made. The next scan makes them before its sync, also one that finds nothing to
// store: the second song of a stored path that the other program stored meanwhile is gone, and
// one it stores from then on is refused.
TEST_F(ScannerTest, AScanWhoseIndexesCannotBeMadeFailsAndTheNextScanMakesThem) {
  set_auto_analyze(false);
  // A short wait makes the lock below fail the scan within a fraction of a second; the longer one
  // is set again before the next scan.
  library_connection().with([](SqliteDb& db) { sqlite3_busy_timeout(db.handle(), 100); });
  SqliteDb other = inspect();
  // Copies the hash and payload of a stored song under the given path, with the title 'Outside' to
  // recognise it by. It needs at least one stored song, since a SELECT that finds no row inserts
  // nothing.
  const auto store_song_elsewhere = [&](const std::string& path) {
    Statement insert = other.prepare(
        "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
        "is_video, payload) SELECT ?, file_hash, 'Outside', '', '', 1, 0, 0, payload FROM songs "
        "LIMIT 1");
    insert.bind_text(1, path);
    insert.run();
  };
  std::vector<std::string> reported;
  const auto scan = [&](std::function<void(const SyncContext&)> sync) {
    reported.clear();
    const test::CapturedStderr log;
    run_library_scan(std::make_unique<ScriptedSource>(std::move(sync)), next_scan_generation(),
                     [&](const std::string& reason) { reported.push_back(reason); });
  };

  scan([&](const SyncContext& context) {
    std::vector<std::vector<Song>> batches{{test::make_song(1), test::make_song(2)},
                                           {test::make_song(3), test::make_song(4)}};
    std::size_t handed = 0;
    // Calls that do not wait get nothing. Calls that wait get the next batch, and an empty answer
    // after the second batch ends the store.
    store_row_batches(context.generation, [&](bool wait) -> std::vector<SongRow> {
      if (!wait) return {};
      if (handed == batches.size()) {
        // BEGIN IMMEDIATE takes the write lock at once, and the transaction stays open after this
        // callback. Both batches have been handed over by now, so what meets the lock is the
        // indexing that follows them.
        other.exec("BEGIN IMMEDIATE; INSERT INTO playlists (id, name) VALUES ('x', 'X');");
        return {};
      }
      std::vector<SongRow> rows;
      std::string skipped;
      for (const Song& song : batches[handed]) rows.push_back(*storable_row(song, skipped));
      ++handed;
      return rows;
    });
  });
  EXPECT_EQ(reported,
            std::vector<std::string>{"could not index the library's songs: database is locked"});
  // Undoes the insert and commits, which releases the lock.
  other.exec("DELETE FROM playlists WHERE id = 'x'; COMMIT;");
  // This path is already stored, and the insert succeeds because no index forbids the duplicate
  // yet.
  store_song_elsewhere("/music/song1.mp3");
  library_connection().with([](SqliteDb& db) { sqlite3_busy_timeout(db.handle(), 5000); });

  // The sync does nothing, so the removal of the duplicate and the new index can only come from
  // the scan around it.
  scan([](const SyncContext&) {});
  EXPECT_EQ(reported, std::vector<std::string>{});
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs WHERE title = 'Outside'"), 0);
  // The path of another stored song is refused now, which shows that the index exists.
  EXPECT_THROW(store_song_elsewhere("/music/song2.mp3"), CoreError);
  // Four songs remain: the duplicate was removed, its original was kept, and the refused insert
  // left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 4);
  EXPECT_EQ(load_song_listing({.take = 50}).processed.size(), 4u);
}

// A first store that another program's lock holds up for longer than the library waits fails the
// scan: the counts say it has ended and why, until the next scan starts, which clears it.
TEST_F(ScannerTest, AFailedScanStaysReadableInTheCountsUntilTheNextScan) {
  set_auto_analyze(false);
  const std::filesystem::path music = dir_ / "music";
  write_wav(music / "a.wav");
  write_wav(music / "b.wav");
  use_folder(music);
  library_connection().with([](SqliteDb& db) { sqlite3_busy_timeout(db.handle(), 100); });
  SqliteDb other = inspect();
  // Taken before the scan starts, so that its very first write meets the lock.
  other.exec("BEGIN IMMEDIATE; INSERT INTO playlists (id, name) VALUES ('x', 'X');");
  {
    const test::CapturedStderr log;
    // No callback is given, so the failure has to be read from the counts.
    trigger_scan({});
    wait_for_scans();
  }
  const SongsMeta failed = songs_meta_with_scan_state();
  EXPECT_FALSE(failed.scanning);
  EXPECT_EQ(failed.scan_error, "could not store the songs found: database is locked");
  EXPECT_EQ(failed.processed_count, 0u);
  other.exec("DELETE FROM playlists WHERE id = 'x'; COMMIT;");
  library_connection().with([](SqliteDb& db) { sqlite3_busy_timeout(db.handle(), 5000); });
  // The lock is gone by now, but that alone does not clear the error.
  EXPECT_EQ(songs_meta_with_scan_state().scan_error, failed.scan_error);

  trigger_scan({});
  wait_for_scans();
  const SongsMeta after = songs_meta_with_scan_state();
  // The next scan has cleared the error, and with the lock gone it stores both files.
  EXPECT_EQ(after.scan_error, std::nullopt);
  EXPECT_EQ(after.processed_count, 2u);
}

TEST_F(ScannerTest, AScanWithoutASongsCacheSyncsNothing) {
  // A plain file stands where the cache's parent directory would have to be, so creating the
  // directory fails whatever rights the user running the test has.
  touch(dir_ / "blocker");
  update_app_config([&](AppConfig& config) {
    config.cache_paths = CachePaths{};
    config.cache_paths->songs = dir_ / "blocker" / "cache";
  });
  bool synced = false;
  const test::CapturedStderr log;
  std::vector<std::string> reported;
  run_library_scan(std::make_unique<ScriptedSource>([&](const SyncContext&) { synced = true; }),
                   next_scan_generation(),
                   [&](const std::string& reason) { reported.push_back(reason); });
  // The cache directory is needed before the source is asked for anything, so its failure ends the
  // scan without a sync.
  EXPECT_FALSE(synced);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[scanner] Scan failed: could not create cache directory"))
      << log.text();
  ASSERT_EQ(reported.size(), 1u);
  // The callback gets the same reason as the log, without the prefix.
  EXPECT_EQ("[scanner] Scan failed: " + reported[0], log.lines()[0]);
}

TEST_F(ScannerTest, ReconcileOnAnEmptyCacheFindsNothing) {
  store_songs(2);
  EXPECT_EQ(reconcile_cache(), (CacheReconcileSummary{0, 0, 0}));
}

TEST_F(ScannerTest, ReconcileMarksCompleteCachedAnalysesAndSkipsIncompleteOnes) {
  const std::vector<std::string> h = store_songs(3);
  const std::string complete = R"({"language":"fr","source":"lyrics","key":"Am","tempo":1.5})";
  transcript(h[0], complete);
  stems(h[0]);
  // A failed row does not keep a song from being reconciled, unlike the queued and analyzing rows
  // tested further down.
  set_analysis_status(h[0], QueuedStatus::failed("earlier failure"));
  transcript(h[1], R"({"language":"de","no_stems":true})");  // needs no stems
  transcript(h[2], complete);                                // stems missing

  const test::CapturedStderr log;
  // Matched counts every song with a cached transcript, and the other two divide it up: 3 = 2
  // marked analyzed + 1 left incomplete.
  EXPECT_EQ(reconcile_cache(), (CacheReconcileSummary{3, 2, 1}));
  const Song first = get_song_by_hash(h[0]).value();
  EXPECT_TRUE(first.is_analyzed);
  EXPECT_EQ(first.language, "fr");
  EXPECT_EQ(first.transcript_source, TranscriptSource::Lyrics);
  EXPECT_EQ(first.key, "Am");
  EXPECT_EQ(first.tempo, 1.5);
  // The song now counts as analyzed, so its earlier failure has to leave the queue with it.
  EXPECT_FALSE(load_analysis_queue().entries.contains(h[0]));
  EXPECT_TRUE(get_song_by_hash(h[1])->is_analyzed);
  EXPECT_FALSE(get_song_by_hash(h[2])->is_analyzed);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[scanner] Cached analysis for " + h[2] + " is incomplete; leaving song unanalyzed",
                "[scanner] Cache reconcile: 3 library song(s) have a cached transcript, 2 marked "
                "analyzed, 1 incomplete"}));
}

TEST_F(ScannerTest, ReconcileSkipsAFolderInATranscriptsPlace) {
  const std::vector<std::string> h = store_songs(2);
  // The stems are in place, so the folder standing where the transcript belongs is the one reason
  // to skip this song.
  stems(h[0]);
  std::filesystem::create_directory(cache() / (h[0] + "_transcript.json"));
  transcript(h[1], R"({"language":"de","no_stems":true})");

  // The folder's name is enough for a match, but without a readable transcript the song counts as
  // skipped: 2 matched, 1 updated, 1 skipped.
  EXPECT_EQ(reconcile_cache(), (CacheReconcileSummary{2, 1, 1}));
  EXPECT_FALSE(get_song_by_hash(h[0])->is_analyzed);
  EXPECT_TRUE(get_song_by_hash(h[1])->is_analyzed);
}

TEST_F(ScannerTest, ReconcileCountsOnlyExactTranscriptNamesOfCandidateSongs) {
  // The first four songs get cache files with almost the right name; the last four get the right
  // names but are not open to reconciling.
  const std::vector<std::string> h = store_songs(8);
  std::string upper = h[0];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper[31] = 'A';  // "...0001" has no letter to raise
  // An exact name has 48 characters: 32 of the hash and 16 of "_transcript.json". The four names
  // miss it by letter case, by an extra ending, by one character too few and by one too many.
  const std::vector<std::string> names = {
      upper + "_transcript.json", h[1] + "_transcript.json.bak",
      h[2].substr(1) + "_transcript.json",  // 47 characters
      h[3] + "0_transcript.json",           // 49 characters
  };
  for (const std::string& name : names) touch(cache() / name);

  // Songs that are no candidates, each with a complete cached analysis.
  Song analysed = get_song_by_hash(h[4]).value();
  analysed.is_analyzed = true;
  update_song(h[4], analysed);
  // A queued or analyzing song still has work pending, so its cached files are left alone.
  set_analysis_status(h[5], QueuedStatus::queued());
  set_analysis_status(h[6], QueuedStatus::analyzing(40));
  Song bundled = get_song_by_hash(h[7]).value();
  // A song with a bundle of this kind is passed over even when its cache files are complete.
  bundled.usdx = UsdxBundle{"/music/x.txt", "/music/x.mp3", {}, {}, {}};
  update_song(h[7], bundled);
  for (int i = 4; i < 8; ++i) {
    transcript(h[i], "{}");
    stems(h[i]);
  }

  // Even matched is 0: songs that are no candidates are left out before the counting, not reported
  // as skipped.
  EXPECT_EQ(reconcile_cache(), (CacheReconcileSummary{0, 0, 0}));
}

TEST_F(ScannerTest, ReconcileWithoutASongsCacheFails) {
  touch(dir_ / "blocker");
  update_app_config([&](AppConfig& config) {
    config.cache_paths = CachePaths{};
    config.cache_paths->songs = dir_ / "blocker" / "cache";
  });
  try {
    // A scan logs and reports this failure, whereas reconcile_cache throws it to its caller.
    reconcile_cache();
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("could not create cache directory"));
  }
}

}  // namespace
}  // namespace quill::core
