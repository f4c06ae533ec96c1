#include "startup/core_startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/analysis_queue.hpp"
#include "config/config_file.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/library_fixture.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/listing_index.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/menu/library_menu.hpp"
#include "library_db/records/legacy_import.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "support/captured_stderr.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

std::atomic<int> g_workers{0};
void count_worker() {
  ++g_workers;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_analysis_worker_launcher(&count_worker);
    g_workers = 0;
    *lock_analysis_queue() = AnalysisQueueState{};
  }
  // init_core builds the song listing on a thread of its own.
  void TearDown() override { wait_for_listing_builds(); }

  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path vendor() const { return data() / "vendor"; }

  // The first open happens once per process: ctest runs every test in a process of its own,
  // a run of the whole program skips the tests that need it after the first.
  static bool connection_taken() { return library_connection().is_initialized(); }

  // For the tests of the later steps: a library that is already open.
  void open_library_first() {
    std::filesystem::create_directories(data());
    install_library_connection(open_library_db(data() / "songs.db"));
  }

  // For the tests of the listing index: an open library of two songs.
  void open_library_with_two_songs() {
    open_library_first();
    insert_songs_batch(std::vector<Song>{test::make_song(1), test::make_song(2)});
  }

  // Whether the connection's listing index has been built.
  static bool listing_built() {
    return with_listing(library_connection(),
                        [](SqliteDb&, const std::shared_ptr<ListingIndex>& listing) {
                          return listing->totals().has_value();
                        });
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  void make_vendor_ready() {
    for (const char* file : {".ready", "ffmpeg", "venv/bin/python", "analyzer/analyze.py"}) {
      write(vendor() / file, "ok");
    }
  }

  // A stored Jellyfin song whose payload the repair cannot read: its query fails.
  static void store_unreadable_jellyfin_song() {
    with_library_connection([](SqliteDb& db) {
      db.exec(
          "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
          "is_video, payload) VALUES ('jellyfin://item', 'h', 't', 'a', 'b', 0, 0, 0, 'not json')");
    });
  }

  void set_config(const std::function<void(AppConfig&)>& change) {
    update_app_config([&](AppConfig& config) { change(config); });
  }

  test::TempDir dir_;
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", (dir_ / "data").string()};
};

TEST_F(StartupTest, AFreshSystemGetsItsDatabaseAndSongsCacheAndNothingElse) {
  if (connection_taken()) GTEST_SKIP();
  const test::CapturedStderr log;
  EXPECT_EQ(init_core(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_regular_file(data() / "songs.db"));
  EXPECT_TRUE(std::filesystem::is_directory(data() / "cache"));
  EXPECT_FALSE(std::filesystem::exists(vendor() / "analyzer" / "server.py"));  // not installed
  EXPECT_TRUE(load_analysis_queue_rows().empty());
  EXPECT_EQ(g_workers, 0);
  EXPECT_EQ(log.text(), "");
}

TEST_F(StartupTest, ADatabaseThatCannotBeOpenedEndsStartUp) {
  if (connection_taken()) GTEST_SKIP();
  {
    // Written by a newer release: not ours to change.
    std::filesystem::create_directories(data());
    SqliteDb newer = SqliteDb::open((data() / "songs.db").string(), true);
    newer.exec("CREATE TABLE songs (x); PRAGMA user_version = 9;");
  }
  set_config([](AppConfig& config) { config.auto_analyze = true; });
  const std::optional<std::string> failure = init_core();
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("newer version"), std::string::npos) << *failure;
  EXPECT_FALSE(std::filesystem::exists(data() / "cache"));
  EXPECT_EQ(g_workers, 0);
}

TEST_F(StartupTest, ADamagedDatabaseIsKeptAsideAndAFreshLibraryStarts) {
  if (connection_taken()) GTEST_SKIP();
  write(data() / "songs.db", std::string(4096, 'x'));
  const test::CapturedStderr log;
  EXPECT_EQ(init_core(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(data() / "cache"));
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"", 0}));
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(data())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("songs.db.unreadable-")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(log.text().find((data() / "songs.db").string() + " is damaged"), std::string::npos)
      << log.text();
}

TEST_F(StartupTest, TheLegacyQueueIsImportedOnceAndThenEmptied) {
  if (connection_taken()) GTEST_SKIP();
  write(data() / "analysis_queue.json",
        R"({"entries":{")" + std::string(32, 'a') + R"(":{"Analyzing":40}}})");
  EXPECT_EQ(init_core(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(data() / "analysis_queue.json.bak"));
  EXPECT_FALSE(std::filesystem::exists(data() / "analysis_queue.json"));
  EXPECT_TRUE(load_analysis_queue_rows().empty());
}

TEST_F(StartupTest, TheLegacySongStoreIsImportedOnce) {
  if (connection_taken()) GTEST_SKIP();
  write(data() / "songs.json", R"({"count":4,"folder":"/old","processed":[]})");
  EXPECT_EQ(init_core(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(data() / "songs.json.bak"));
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"/old", 4}));
}

// Settings older than library_source name their library only in the database, here through
// the legacy song store whose import start-up has just begun on a thread of its own.
TEST_F(StartupTest, SettingsWithoutASourceAdoptTheFolderTheDatabaseRemembers) {
  if (connection_taken()) GTEST_SKIP();
  const std::filesystem::path music = dir_ / "music";
  std::filesystem::create_directories(music);
  write(data() / "config.json", "{}");
  write(data() / "songs.json", R"({"count":1,"folder":")" + music.string() + R"(","processed":[)" +
                                   write_song_json(test::make_song(1, (music / "a.mp3").string())) +
                                   "]}");
  EXPECT_EQ(init_core(), std::nullopt);
  const std::optional<LibrarySource> source = load_app_config().library_source;
  wait_for_legacy_import();
  ASSERT_TRUE(source);
  EXPECT_EQ(std::get<LibrarySource::Folder>(source->item).path, music);
  EXPECT_TRUE(get_song_by_hash(test::make_song(1).file_hash));  // the import went on
}

TEST_F(StartupTest, ASecondStartOpensAndImportsNothingButRunsTheLaterSteps) {
  open_library_first();
  upsert_queue_entry("left over", "failed", std::nullopt, "boom");
  write(data() / "analysis_queue.json", R"({"entries":{"x":"Queued"}})");
  EXPECT_EQ(init_core(), std::nullopt);
  EXPECT_TRUE(load_analysis_queue_rows().empty());
  EXPECT_TRUE(std::filesystem::exists(data() / "analysis_queue.json"));
  EXPECT_TRUE(std::filesystem::is_directory(data() / "cache"));
}

TEST_F(StartupTest, FailedRepairsAreLoggedInOrderAndStartUpGoesOn) {
  open_library_first();
  store_unreadable_jellyfin_song();
  make_vendor_ready();
  write(vendor() / "analyzer" / "server.py" / "in the way", "");
  set_config([](AppConfig& config) { config.auto_analyze = true; });
  insert_songs_batch(std::vector<Song>{test::make_song(1)});

  const test::CapturedStderr log;
  EXPECT_EQ(init_core(), std::nullopt);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.text();
  EXPECT_TRUE(lines[0].starts_with("Failed to migrate legacy Jellyfin paths: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Failed to refresh analyzer scripts: ")) << lines[1];
  EXPECT_EQ(lines[1].find("Failed to refresh analyzer scripts: ", 1), std::string::npos);
  // The settings were still read: the unanalysed song is queued.
  EXPECT_EQ(g_workers, 1);
}

TEST_F(StartupTest, AfterAFailedJellyfinRepairTheScriptsAreStillWritten) {
  open_library_first();
  store_unreadable_jellyfin_song();
  make_vendor_ready();
  const test::CapturedStderr log;
  EXPECT_EQ(init_core(), std::nullopt);
  EXPECT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_TRUE(std::filesystem::is_regular_file(vendor() / "analyzer" / "server.py"));
}

TEST_F(StartupTest, ASongsCacheThatCannotBeCreatedEndsStartUp) {
  open_library_first();
  store_unreadable_jellyfin_song();
  write(dir_ / "blocker", "a file");
  set_config([&](AppConfig& config) {
    config.auto_analyze = true;
    config.cache_paths = CachePaths{};
    config.cache_paths->songs = dir_ / "blocker" / "cache";
  });
  insert_songs_batch(std::vector<Song>{test::make_song(1)});

  const test::CapturedStderr log;
  const std::optional<std::string> failure = init_core();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("could not create cache directory")) << *failure;
  EXPECT_EQ(log.text(), "");  // no later step ran
  EXPECT_EQ(g_workers, 0);
}

TEST_F(StartupTest, AutomaticAnalysisQueuesTheUnanalysedLibraryOnlyWhenSet) {
  open_library_first();
  set_config([](AppConfig& config) { config.auto_analyze = true; });
  EXPECT_EQ(init_core(), std::nullopt);  // an empty library: nothing to queue
  EXPECT_EQ(g_workers, 0);

  Song analysed = test::make_song(2);
  analysed.is_analyzed = true;
  insert_songs_batch(std::vector<Song>{test::make_song(1), analysed});
  for (const std::optional<bool> setting : {std::optional<bool>{}, std::optional<bool>{false}}) {
    set_config([&](AppConfig& config) { config.auto_analyze = setting; });
    EXPECT_EQ(init_core(), std::nullopt);
    EXPECT_EQ(g_workers, 0);
  }

  set_config([](AppConfig& config) { config.auto_analyze = true; });
  EXPECT_EQ(init_core(), std::nullopt);
  EXPECT_EQ(g_workers, 1);
  const std::vector<AnalysisQueueRow> rows = load_analysis_queue_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].file_hash, test::make_song(1).file_hash);
}

// The listing index is built once the host says its window is shown, not during the start: until
// then the first pages come from the statements, without building it.
TEST_F(StartupTest, TheListingIndexWaitsForTheWindow) {
  open_library_with_two_songs();

  EXPECT_EQ(init_core(), std::nullopt);
  wait_for_listing_builds();
  EXPECT_FALSE(listing_built());
  const SongsStore first = load_songs_page_or_empty({.take = 25});
  EXPECT_EQ(first.processed.size(), 2u);
  EXPECT_EQ(first.processed_count, 2u);
  wait_for_listing_builds();
  EXPECT_FALSE(listing_built());

  start_background_work(std::chrono::milliseconds(0));  // the window is shown; no menu asked
  wait_for_listing_builds();
  EXPECT_TRUE(listing_built());
}

// After the window, the listing index waits for the page's first menu answer to be let go (the
// page has fetched it, and a large answer's copies are on their way out), so that the two do not
// add up at the start's peak; at most for the time given, when no menu is asked or its answer is
// held. An answer let go before the window lets it start at once.
TEST_F(StartupTest, TheListingIndexWaitsForTheMenuAnswer) {
  using std::chrono::milliseconds;
  open_library_with_two_songs();
  // The next run over the same file: its menu is the one the last run kept, answered without the
  // listing index.
  const auto next_run = [&] {
    load_library_menu_text();
    note_library_clean_shutdown();
    install_library_connection(open_library_db(data() / "songs.db"));
    ASSERT_EQ(init_core(), std::nullopt);
  };
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  };

  {
    SCOPED_TRACE("answered after the window, held a while");
    next_run();
    start_background_work(std::chrono::minutes(5));
    std::shared_ptr<const std::string> menu = load_library_menu_text();
    EXPECT_FALSE(listing_built());
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(listing_built());
    menu.reset();  // fetched
    wait_for_listing_builds();
    EXPECT_TRUE(listing_built());
  }
  {
    SCOPED_TRACE("answered and let go before the window");
    next_run();
    load_library_menu_text();
    const auto start = std::chrono::steady_clock::now();
    start_background_work(std::chrono::minutes(5));
    wait_for_listing_builds();
    EXPECT_TRUE(listing_built());
    EXPECT_LT(since(start), std::chrono::minutes(1));
  }
  {
    SCOPED_TRACE("never asked");
    next_run();
    const auto start = std::chrono::steady_clock::now();
    start_background_work(milliseconds(300));
    std::this_thread::sleep_for(milliseconds(100));
    // Nothing is built inside the window; a busy machine may have slept past its end, and then
    // the read says nothing about it.
    const bool built_inside = listing_built();
    if (since(start) < milliseconds(300)) {
      EXPECT_FALSE(built_inside);
    }
    wait_for_listing_builds();
    EXPECT_TRUE(listing_built());
    EXPECT_GE(since(start), milliseconds(300));
  }
}

}  // namespace
}  // namespace quill::core
