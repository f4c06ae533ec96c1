#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/records/playlists.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "media/file_hash.hpp"
#include "scanner/library_scanner.hpp"
#include "source/folder/folder_fixture.hpp"
#include "source/folder/folder_source.hpp"
#include "support/bundle_builder.hpp"
#include "support/captured_stderr.hpp"
#include "support/file_permissions.hpp"
#include "support/log_capture.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The sample library: every kind of song file, files that are no songs, a linked folder, a link
// loop, an UltraStar song with its audio, a broken bundle and playlists of every format.
class FolderSync : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_audio(lib_ / "a.mp3", "Song A");
    test::make_audio(lib_ / "sub/b.OGG", "Song B");
    test::make_audio(lib_ / "sub/deeper/c.flac", "Song C");
    test::make_audio(lib_ / "café.mp3", "Cafe");
    test::make_wav_with_sox(lib_ / "d.wav");
    test::make_video(lib_ / "clip.webm");
    test::write_text(lib_ / "notes.txt", "just notes");
    test::write_text(lib_ / "cover.jpg", "\xFF\xD8 not really");
    test::write_text(lib_ / "noext", "x");
    test::write_text(lib_ / "usdx/song.txt",
                     "#TITLE:Duet\n#ARTIST:Pair\n#MP3:song.mp3\n: 0 1 0 la\nE\n");
    test::make_audio(lib_ / "usdx/song.mp3", "Duet audio");
    test::write_zip(lib_ / "bundle.kvx", test::importable_draft().archive());
    test::write_text(lib_ / "broken.kvx", "not a zip");
    test::make_audio(root() / "outside/e.mp3", "Song E");
    test::make_audio(root() / "stray.mp3", "Not in the library");
    fs::create_directory_symlink(root() / "outside", lib_ / "linked");
    fs::create_directory_symlink(lib_, lib_ / "sub/loop");

    test::write_text(lib_ / "lists/party.m3u8",
                     "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,A\r\n../a.mp3\r\n\"../sub/b.OGG\"\r\n" +
                         (lib_ / "sub/deeper/c.flac").string() + "\r\n../../outside/e.mp3\r\n" +
                         (root() / "stray.mp3").string() +
                         "\r\nhttp://example.invalid/a.mp3\r\n../usdx/song.mp3\r\n../a.mp3\r\n"
                         "../missing.mp3\r\n");
    test::write_text(lib_ / "lists/mix.pls",
                     "[playlist]\nFile2=../d.wav\nTitle2=D\nFile1=../a.mp3\nNumberOfEntries=2\n");
    test::write_text(lib_ / "old.m3u", "caf\xE9.mp3\nclip.webm\n");  // Latin-1
    test::write_text(lib_ / "lists/empty.m3u", "#EXTM3U\n");
  }

  const fs::path& root() const { return library_.root(); }
  std::string at(const std::string& relative) const { return (lib_ / relative).string(); }

  test::FolderLibrary library_;
  fs::path lib_ = library_.root() / "lib";
  FolderSource source_{lib_, test::readers_with_usdx()};
};

TEST_F(FolderSync, FirstSyncStoresEverySongAndPlaylist) {
  testing::internal::CaptureStderr();
  library_.sync(source_);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(library_.paths(), (Lines{at("a.mp3"), at("bundle.kvx"), at("café.mp3"), at("clip.webm"),
                                     at("d.wav"), at("linked/e.mp3"), at("sub/b.OGG"),
                                     at("sub/deeper/c.flac"), at("usdx/song.txt")}));
  EXPECT_NE(log.find("Failed to process " + at("broken.kvx") + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("[scanner] 1 of 10 song files could not be read"), std::string::npos) << log;
  // The failed bundle is handled, not pending: the count the songs grow towards leaves it out,
  // so the library's progress ends.
  EXPECT_EQ(load_library_meta(), (LibraryMeta{lib_.string(), 9}));
  EXPECT_EQ(library_.paths().size(), 9u);

  const Song a = *get_song_by_hash(library_.hash_of(lib_ / "a.mp3"));
  EXPECT_EQ(a.title, "Song A");
  EXPECT_EQ(a.artist, "Fixture Band");
  EXPECT_FALSE(a.is_video);
  EXPECT_TRUE(get_song_by_hash(library_.hash_of(lib_ / "clip.webm"))->is_video);
  EXPECT_TRUE(get_song_by_hash(library_.hash_of(lib_ / "usdx/song.txt"))->usdx.has_value());
  EXPECT_EQ(get_song_by_hash(library_.hash_of(lib_ / "bundle.kvx"))->title, "T");

  EXPECT_EQ(library_.playlists(), (Lines{"empty:", "mix: a.mp3 d.wav", "old: clip.webm",
                                         "party: a.mp3 b.OGG c.flac e.mp3"}));
  // The id names the playlist file by its canonical path, so every sync gives the same one.
  const Lines ids = with_library_connection([](SqliteDb& db) {
    Lines out;
    Statement statement = db.prepare("SELECT id FROM playlists WHERE name = 'party'");
    while (statement.step()) out.push_back(statement.column_text(0));
    return out;
  });
  EXPECT_EQ(ids, Lines{"folder:" + fs::canonical(lib_ / "lists/party.m3u8").string()});
}

TEST_F(FolderSync, LaterSyncReadsOnlyNewFilesAndPrunesVanishedOnes) {
  library_.sync(source_);
  const std::string a_hash = library_.hash_of(lib_ / "a.mp3");
  const std::string b_hash = library_.hash_of(lib_ / "sub/b.OGG");

  test::make_audio(lib_ / "new.mp3", "New");
  test::make_audio(lib_ / "a.mp3", "Changed tags, same path");
  fs::remove(lib_ / "d.wav");
  fs::rename(lib_ / "sub/b.OGG", lib_ / "sub/b2.ogg");

  std::atomic<int> file_reads = 0;  // files are read on several threads
  FolderSongReaders counting = test::readers_with_usdx();
  counting.from_file = [&, read = counting.from_file](const fs::path& p, const fs::path& c, bool v,
                                                      const TranscriptHashes* t) {
    ++file_reads;
    return read(p, c, v, t);
  };
  FolderSource watched(lib_, counting);
  testing::internal::CaptureStderr();
  library_.sync(watched);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(file_reads, 2);  // new.mp3 and the renamed file
  EXPECT_EQ(library_.paths(), (Lines{at("a.mp3"), at("bundle.kvx"), at("café.mp3"), at("clip.webm"),
                                     at("linked/e.mp3"), at("new.mp3"), at("sub/b2.ogg"),
                                     at("sub/deeper/c.flac"), at("usdx/song.txt")}));
  // A stored path is never read again; a moved file keeps its hash, and so its analysis.
  EXPECT_EQ(library_.hash_of(lib_ / "a.mp3"), a_hash);
  EXPECT_EQ(get_song_by_hash(a_hash)->title, "Song A");
  EXPECT_EQ(library_.hash_of(lib_ / "sub/b2.ogg"), b_hash);
  EXPECT_EQ(library_.playlists(),
            (Lines{"empty:", "mix: a.mp3", "old: clip.webm", "party: a.mp3 c.flac e.mp3"}));

  file_reads = 0;
  testing::internal::CaptureStderr();
  library_.sync(watched);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_reads, 0);
}

TEST_F(FolderSync, MissingFolderFailsAndKeepsTheLibrary) {
  library_.sync(source_);
  const Lines songs = library_.paths();
  const Lines playlists = library_.playlists();
  fs::rename(lib_, root() / "unplugged");

  try {
    library_.sync(source_);
    FAIL() << "expected the sync to fail";
  } catch (const CoreError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read library folder " + lib_.string() +
                                             ": No such file or directory (os error 2)");
  }
  EXPECT_EQ(library_.paths(), songs);
  EXPECT_EQ(library_.playlists(), playlists);
  EXPECT_EQ(load_library_meta(), (LibraryMeta{lib_.string(), 9}));
}

// An empty file is no song; a file whose tags cannot be read is one, under its file name. Both
// are logged with the file's path.
TEST_F(FolderSync, EmptyAndUnprobeableFiles) {
  test::write_text(lib_ / "empty.mp3", "");
  test::write_text(lib_ / "noise.mp3", std::string(4096, '\x5a'));
  const test::CapturedStderr log;
  library_.sync(source_);
  const Lines paths = library_.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), at("empty.mp3")), 0);
  EXPECT_EQ(get_song_by_hash(library_.hash_of(lib_ / "noise.mp3"))->title, "noise");
  EXPECT_NE(log.text().find("Failed to process " + at("empty.mp3") + ": the file is empty\n"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("Could not read the tags of " + at("noise.mp3") + ": failed reading " +
                            at("noise.mp3")),
            std::string::npos)
      << log.text();
}

// A folder that cannot be read keeps the songs stored under it, and their places in the
// playlists, with a warning; what the walk saw gone still goes.
TEST_F(FolderSync, AnUnreadableSubfolderKeepsItsSongs) {
  library_.sync(source_);
  fs::remove(lib_ / "d.wav");
  Lines kept = library_.paths();
  std::erase(kept, at("d.wav"));
  const struct {
    const char* name;
    fs::perms mode;
    const char* warning;
  } cases[] = {
      {"no access", fs::perms::none, "sub"},
      {"readable, not searchable", fs::perms::owner_read, "sub/b.OGG"},
  };
  for (const auto& c : cases) {
    const test::ScopedMode locked(lib_ / "sub", c.mode);
    const test::ObeyFilePermissions as_a_user;
    const test::CapturedStderr log;
    library_.sync(source_);
    EXPECT_EQ(library_.paths(), kept) << c.name;
    EXPECT_NE(log.text().find("Cannot read " + at(c.warning) +
                              ": Permission denied (os error 13); keeping the songs stored there"),
              std::string::npos)
        << c.name << ": " << log.text();
    EXPECT_EQ(library_.playlists(),
              (Lines{"empty:", "mix: a.mp3", "old: clip.webm", "party: a.mp3 b.OGG c.flac e.mp3"}))
        << c.name;
  }
}

// A folder linked a second time from inside the library adds no song twice, and a playlist
// reached under two names is stored once, so that the playlists still sync.
TEST_F(FolderSync, ALinkedFolderInsideTheLibraryIsWalkedOnce) {
  fs::create_directory_symlink(lib_ / "sub", lib_ / "again");
  fs::create_directory_symlink(lib_ / "lists", lib_ / "sub/lists_again");
  fs::create_symlink(lib_ / "lists/mix.pls", lib_ / "mix_again.pls");
  const test::CapturedStderr log;
  library_.sync(source_);
  EXPECT_EQ(library_.paths(), (Lines{at("a.mp3"), at("bundle.kvx"), at("café.mp3"), at("clip.webm"),
                                     at("d.wav"), at("linked/e.mp3"), at("sub/b.OGG"),
                                     at("sub/deeper/c.flac"), at("usdx/song.txt")}));
  EXPECT_EQ(library_.playlists(), (Lines{"empty:", "mix: a.mp3 d.wav", "old: clip.webm",
                                         "party: a.mp3 b.OGG c.flac e.mp3"}));
  EXPECT_EQ(log.text().find("Failed to sync folder playlists"), std::string::npos) << log.text();
}

// "/lib", "/lib/" and "/lib/./" are one library: the same song paths, nothing read again.
TEST_F(FolderSync, AnotherFormOfTheFolderPathIsTheSameLibrary) {
  library_.sync(source_);
  const auto ids = [] {
    return with_library_connection([](SqliteDb& db) {
      Lines out;
      Statement rows = db.prepare("SELECT id || ' ' || path FROM songs ORDER BY id");
      while (rows.step()) out.push_back(rows.column_text(0));
      return out;
    });
  };
  const Lines before = ids();
  for (const std::string& form : {lib_.string() + "/", lib_.string() + "//./"}) {
    FolderSource other(form, test::readers_with_usdx());
    EXPECT_TRUE(other.holds_library(lib_.string())) << form;
    EXPECT_TRUE(source_.holds_library(form)) << form;
    library_.sync(other);
    EXPECT_EQ(ids(), before) << form;
  }

  const struct {
    const char* configured;
    const char* stored;
    bool same;
  } cases[] = {
      {"/music", "/music/", true},   {"/music/./", "/music", true},
      {"//music//", "/music", true}, {"/", "/", true},
      {"/Music", "/music", false},   {"/music/../music", "/music", false},
      {"/music2", "/music", false},  {"music", "/music", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderSource(c.configured).holds_library(c.stored), c.same)
        << c.configured << " / " << c.stored;
  }
}

TEST_F(FolderSync, EmptyFolderOrSingleFile) {
  library_.sync(source_);
  const fs::path empty = root() / "empty";
  fs::create_directory(empty);
  FolderSource nothing(empty, test::readers_with_usdx());
  library_.sync(nothing);
  EXPECT_TRUE(library_.paths().empty());
  EXPECT_EQ(load_library_meta(), (LibraryMeta{empty.string(), 0}));
  EXPECT_TRUE(library_.playlists().empty());

  FolderSource one(lib_ / "a.mp3", test::readers_with_usdx());
  library_.sync(one);
  EXPECT_EQ(library_.paths(), Lines{at("a.mp3")});
}

// Readers that make a song of any file without reading it, for syncs of many files. Files are
// read on several threads, so `on_read` gets the file's place in walk order.
FolderSongReaders fake_readers(const fs::path& lib, std::function<void(std::size_t)> on_read) {
  std::vector<fs::path> walk = walk_library_folder(lib).files;
  FolderSongReaders readers = default_folder_song_readers();
  readers.from_file = [walk, on_read](const fs::path& path, const fs::path&, bool,
                                      const TranscriptHashes*) {
    on_read(static_cast<std::size_t>(std::find(walk.begin(), walk.end(), path) - walk.begin()));
    Song song;
    song.path = path;
    song.file_hash = std::string(32, 'a');
    song.title = path.filename().string();
    return song;
  };
  return readers;
}

TEST(FolderSyncBatches, NewerScanKeepsStoredBatchesAndSkipsPlaylists) {
  test::FolderLibrary library;
  const fs::path lib = library.root() / "many";
  for (int i = 0; i < 560; ++i) test::write_text(lib / ("f" + std::to_string(i) + ".mp3"), "x");
  replace_playlists(std::vector<SourcePlaylist>{{"keep", "Kept", {}}}, std::nullopt);

  // A newer scan starts while the 540th file is read, once the first batch of 500 is stored
  // (files are read ahead of storing): that batch stays, nothing after it is stored.
  FolderSource superseded(lib, fake_readers(lib, [&](std::size_t place) {
                            if (place != 539) return;
                            for (int wait = 0; wait < 10'000 && library.paths().size() < 500;
                                 ++wait) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            }
                            next_scan_generation();
                          }));
  library.sync(superseded);
  EXPECT_EQ(library.paths().size(), 500u);
  EXPECT_EQ(library.playlists(), Lines{"Kept:"});

  // The next scan reads the other 60; one of them fails and is left out.
  FolderSource failing(lib, fake_readers(lib, [](std::size_t place) {
                         if (place == 550) throw CoreError::message("unreadable");
                       }));
  testing::internal::CaptureStderr();
  library.sync(failing);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(": unreadable"), std::string::npos);
  EXPECT_EQ(library.paths().size(), 559u);
  EXPECT_TRUE(library.playlists().empty());
  EXPECT_EQ(load_library_meta().scan_count, 559);
}

// Files read on many threads are stored in walk order, in batches, each failure logged in
// that order.
TEST(FolderSyncBatches, ParallelReadsStoreInWalkOrder) {
  test::FolderLibrary library;
  const fs::path lib = library.root() / "many";
  for (int i = 0; i < 300; ++i) test::write_text(lib / ("f" + std::to_string(i) + ".mp3"), "x");
  const std::vector<fs::path> walk = walk_library_folder(lib).files;
  FolderSource source(lib, fake_readers(lib, [](std::size_t place) {
                        if (place % 7 == 3)
                          throw CoreError::message("bad " + std::to_string(place));
                      }));
  testing::internal::CaptureStderr();
  library.sync(source);
  const std::string log = testing::internal::GetCapturedStderr();
  std::vector<std::string> expected_paths;
  std::size_t last_warning = 0;
  for (std::size_t place = 0; place < walk.size(); ++place) {
    if (place % 7 == 3) {
      const std::size_t at = log.find(": bad " + std::to_string(place) + "\n");
      ASSERT_NE(at, std::string::npos) << place;
      EXPECT_GT(at, last_warning) << place;
      last_warning = at;
    } else {
      expected_paths.push_back(walk[place].string());
    }
  }
  // Row ids follow the order of storing.
  const std::vector<std::string> stored = with_library_connection([](SqliteDb& db) {
    Statement rows = db.prepare("SELECT path FROM songs ORDER BY id");
    std::vector<std::string> out;
    while (rows.step()) out.push_back(rows.column_text(0));
    return out;
  });
  EXPECT_EQ(stored, expected_paths);
}

// An UltraStar text claims its media (beside it or in a subfolder of its own) wherever the walk
// meets them, after files of other folders and before or after the text, and an unreadable
// folder met half-way keeps its songs while the rest is stored in walk order.
TEST(FolderSyncBatches, TextsClaimTheirMediaWhereverTheWalkMeetsThem) {
  test::FolderLibrary library;
  const fs::path lib = library.root() / "packs";
  std::set<fs::path> claimed;
  // Small directories list their entries in the order they were made: the media come first.
  for (int i = 0; i < 40; ++i) {
    const fs::path pack = lib / ("p" + std::to_string(i));
    for (const char* media : {"audio/song.mp3", "beside.mp4"}) {
      test::write_text(pack / media, "x");
      claimed.insert(pack / media);
    }
    test::write_text(pack / "own.mp3", "x");
    test::write_text(pack / "song.txt",
                     "#TITLE:T\n#ARTIST:A\n#BPM:120\n#MP3:audio/song.mp3\n"
                     "#VIDEO:beside.mp4\n: 0 1 0 la\nE\n");
    for (int j = 0; j < 5; ++j) {
      test::write_text(lib / ("a" + std::to_string(i)) / ("x" + std::to_string(j) + ".mp3"), "x");
    }
  }
  // Texts of the top folder claim files in packs that the walk may enter before it meets them.
  for (int i = 0; i < 10; ++i) {
    const std::string far = "p" + std::to_string(i) + "/deep/far.mp3";
    test::write_text(lib / far, "x");
    claimed.insert(lib / far);
    test::write_text(lib / ("top" + std::to_string(i) + ".txt"),
                     "#TITLE:T\n#ARTIST:A\n#BPM:120\n#MP3:" + far + "\n: 0 1 0 la\nE\n");
  }

  FolderSongReaders readers = fake_readers(lib, [](std::size_t) {});
  readers.import_usdx = [](const fs::path& path, const fs::path&) {
    Song song;
    song.path = path;
    song.file_hash = std::string(32, 'b');
    song.title = path.filename().string();
    return song;
  };
  const auto songs_in_walk_order = [&](const std::set<std::string>& left_out) {
    std::vector<std::string> out;
    for (const fs::path& path : walk_library_folder(lib).files) {
      if (claimed.contains(path) || left_out.contains(path.parent_path().filename().string())) {
        continue;
      }
      out.push_back(path.string());
    }
    return out;
  };
  const auto stored_in_id_order = [] {
    return with_library_connection([](SqliteDb& db) {
      Statement rows = db.prepare("SELECT path FROM songs ORDER BY id");
      std::vector<std::string> out;
      while (rows.step()) out.push_back(rows.column_text(0));
      return out;
    });
  };
  {
    FolderSource source(lib, readers);
    library.sync(source);
  }
  const std::vector<std::string> first = songs_in_walk_order({});
  EXPECT_EQ(first.size(), 40u * 7 + 10);
  EXPECT_EQ(stored_in_id_order(), first);

  // The next walk cannot look into one pack: its songs stay, a vanished file goes, new files
  // after it in the walk are stored.
  fs::remove(lib / "a3/x0.mp3");
  for (int i = 0; i < 40; ++i) {
    test::write_text(lib / ("a" + std::to_string(i)) / "new.mp3", "x");
  }
  {
    const test::ScopedMode locked(lib / "p20", fs::perms::none);
    const test::ObeyFilePermissions as_a_user;
    const test::CapturedStderr log;
    FolderSource source(lib, readers);
    library.sync(source);
    EXPECT_NE(log.text().find("Cannot read " + (lib / "p20").string()), std::string::npos)
        << log.text();
  }
  std::vector<std::string> expected = first;
  std::erase(expected, (lib / "a3/x0.mp3").string());
  for (const std::string& path : songs_in_walk_order({"p20"})) {
    if (path.ends_with("/new.mp3")) expected.push_back(path);
  }
  EXPECT_EQ(stored_in_id_order(), expected);
}

// Another program writing the library, on a connection of its own: it loops BEGIN IMMEDIATE;
// insert and delete a playlists row; hold; COMMIT; rest 0.3 s, until it goes.
class OutsideWriter {
 public:
  OutsideWriter(fs::path file, std::chrono::milliseconds hold)
      : file_(std::move(file)), hold_(hold), thread_([this] { run(); }) {}
  OutsideWriter(const OutsideWriter&) = delete;
  OutsideWriter& operator=(const OutsideWriter&) = delete;
  ~OutsideWriter() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Returns once a hold begun after this call has the write lock.
  void wait_for_next_hold() {
    std::unique_lock lock(mutex_);
    const std::size_t seen = holds_;
    changed_.wait(lock, [&] { return holds_ > seen || !failure_.empty(); });
  }
  // Returns once the write lock is held, by a hold begun before this call or after it.
  void wait_until_holding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_ || !failure_.empty(); });
  }
  std::string failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void run() {
    try {
      SqliteDb db = SqliteDb::open(file_.string(), /*create=*/false);
      sqlite3_busy_timeout(db.handle(), 60'000);
      std::unique_lock lock(mutex_);
      while (!stop_) {
        lock.unlock();
        db.exec(
            "BEGIN IMMEDIATE; INSERT INTO playlists (id, name) VALUES ('outside', 'Outside'); "
            "DELETE FROM playlists WHERE id = 'outside';");
        lock.lock();
        ++holds_;
        holding_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, hold_, [&] { return stop_; });
        holding_ = false;
        lock.unlock();
        db.exec("COMMIT");
        lock.lock();
        changed_.wait_for(lock, std::chrono::milliseconds(300), [&] { return stop_; });
      }
    } catch (const CoreError& error) {
      const std::lock_guard lock(mutex_);
      failure_ = error.what();
      changed_.notify_all();
    }
  }

  const fs::path file_;
  const std::chrono::milliseconds hold_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t holds_ = 0;
  bool holding_ = false;
  bool stop_ = false;
  std::string failure_;
  std::thread thread_;  // last: started once the members above exist
};

// A scan beside another program that writes the library stores every song, however long that
// program holds the write lock (within the library's wait for it): the store meets the lock held
// as it begins, and again half-way.
TEST(FolderSyncBesideAnotherWriter, EverySongIsStoredWhateverTheOtherHolds) {
  constexpr std::size_t kFiles = 3000;
  for (const int hold_ms : {0, 200, 1000, 3000}) {
    SCOPED_TRACE("hold " + std::to_string(hold_ms) + " ms");
    test::FolderLibrary library;
    const fs::path lib = library.root() / "many";
    for (std::size_t i = 0; i < kFiles; ++i) {
      test::write_text(lib / ("f" + std::to_string(i) + ".mp3"), "x");
    }
    OutsideWriter other(library.root() / "data" / "songs.db", std::chrono::milliseconds(hold_ms));
    FolderSource source(lib, fake_readers(lib, [&](std::size_t place) {
                          if (place == 0 || place == kFiles / 2) other.wait_for_next_hold();
                        }));
    EXPECT_NO_THROW(library.sync(source));
    EXPECT_EQ(other.failure(), "");
    EXPECT_EQ(library.paths().size(), kFiles);
    const SongsMeta meta = query_songs_meta();
    EXPECT_EQ(meta.count, kFiles);
    EXPECT_EQ(meta.processed_count, kFiles);
  }
}

// A scan that cannot get the write lock for the whole of its wait ends with the reason in the
// log and told to whoever started the scan; nothing is counted as stored.
TEST(FolderSyncBesideAnotherWriter, AScanLockedOutForItsWholeWaitFailsWithTheReason) {
  test::FolderLibrary library;
  const fs::path lib = library.root() / "many";
  for (int i = 0; i < 600; ++i) test::write_text(lib / ("f" + std::to_string(i) + ".mp3"), "x");
  // The library's wait for the lock, shortened from its seconds.
  library_connection().with([](SqliteDb& db) { sqlite3_busy_timeout(db.handle(), 100); });
  test::LogCapture log;
  std::vector<std::string> reported;
  {
    // Its first hold may have begun already: a wait for the next one would wait the hour.
    OutsideWriter other(library.root() / "data" / "songs.db", std::chrono::hours(1));
    other.wait_until_holding();
    run_library_scan(std::make_unique<FolderSource>(lib, fake_readers(lib, [](std::size_t) {})),
                     next_scan_generation(),
                     [&](const std::string& reason) { reported.push_back(reason); });
  }
  EXPECT_TRUE(log.has("[scanner] Scan failed: could not store the songs found: database is locked"))
      << log.text();
  EXPECT_EQ(reported,
            (std::vector<std::string>{"could not store the songs found: database is locked"}));
  EXPECT_TRUE(library.paths().empty());
  EXPECT_EQ(query_songs_meta().processed_count, 0u);
}

// A scan of many new files takes their analysed state from one listing of the cache: the songs
// analysed before are stored as analysed, with the header's values, and the others are not.
TEST_F(FolderSync, ManyNewFilesTakeTheirAnalysisFromTheCache) {
  const std::string analysed = compute_file_hash(lib_ / "a.mp3");
  fs::create_directories(library_.cache());
  test::write_text(library_.cache() / (analysed + "_transcript.json"),
                   R"({"language":"de","no_stems":true})");
  for (int i = 0; i < 300; ++i) {
    fs::create_directories(lib_ / "many");
    fs::copy_file(lib_ / (i % 2 == 0 ? "a.mp3" : "sub/b.OGG"),
                  lib_ / "many" / (std::to_string(i) + (i % 2 == 0 ? ".mp3" : ".ogg")));
  }
  library_.sync(source_);

  ASSERT_EQ(query_songs_meta().processed_count, library_.paths().size());
  std::size_t analysed_songs = 0, other_songs = 0;
  for (const std::string& path : library_.paths()) {
    // Bundles and UltraStar songs bring their own analysis.
    if (!path.starts_with(at("many/")) && path != at("a.mp3")) continue;
    SCOPED_TRACE(path);
    const std::string hash = library_.hash_of(path);
    for (const Song& song : get_songs_by_hashes(std::vector<std::string>{hash})) {
      if (song.path != fs::path(path)) continue;
      EXPECT_EQ(song.is_analyzed, hash == analysed);
      EXPECT_EQ(song.language, hash == analysed ? std::optional<std::string>("de") : std::nullopt);
      ++(song.is_analyzed ? analysed_songs : other_songs);
    }
  }
  EXPECT_EQ(analysed_songs, 151u);  // a.mp3 and its 150 copies
  EXPECT_EQ(other_songs, 150u);
}

TEST_F(FolderSync, ProviderOperations) {
  EXPECT_EQ(source_.kind(), SourceKind::Folder);
  EXPECT_EQ(source_.label(), lib_.string());
  EXPECT_EQ(FolderSource(fs::path("/music/\xFF/x")).label(), "/music/\xEF\xBF\xBD/x");

  library_.sync(source_);
  Song song = *get_song_by_hash(library_.hash_of(lib_ / "a.mp3"));
  song.is_analyzed = true;
  song.key = "C";
  test::make_audio(lib_ / "a.mp3", "Retagged");
  source_.refresh_song(song, library_.cache());
  EXPECT_EQ(song.title, "Retagged");
  EXPECT_EQ(song.file_hash, library_.hash_of(lib_ / "a.mp3"));
  EXPECT_TRUE(song.is_analyzed);
  EXPECT_EQ(song.key, "C");

  Song remote = song;
  remote.origin = SongOrigin::Jellyfin{.item_id = "i1"};
  try {
    source_.refresh_song(remote, library_.cache());
    FAIL() << "expected an error";
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "folder source asked to refresh a remote song");
  }
  EXPECT_EQ(remote.title, "Retagged");

  Song gone = song;
  gone.path = lib_ / "nowhere.mp3";
  EXPECT_EQ(source_.download_source(gone, library_.cache()), lib_ / "nowhere.mp3");
  EXPECT_FALSE(
      source_.stream_video(*get_song_by_hash(library_.hash_of(lib_ / "clip.webm")), "bytes=0-")
          .has_value());
}

}  // namespace
}  // namespace quill::core
