#include "library_db/menu/library_menu.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "json/writer.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/listing_fixture.hpp"
#include "library_db/menu/kept_menu.hpp"
#include "library_db/menu_reference.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/clean_shutdown.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/menu_changes.hpp"

namespace quill::core {
namespace {

using test::make_song;

LibraryMenuItem entry(std::string value, std::string label, std::uint64_t analysed,
                      std::uint64_t queued, std::uint64_t analysing, std::uint64_t count,
                      std::optional<std::uint32_t> depth = std::nullopt) {
  return {std::move(value), std::move(label), analysed, queued, analysing, count, depth};
}

TEST(LibraryMenu, EmptyLibraryHasTheFixedEntriesOnly) {
  test::ListingLibrary library;
  const LibraryMenuItems menu = load_library_menu_items();
  EXPECT_EQ(menu.hot,
            (std::vector<LibraryMenuItem>{
                entry("all", "All", 0, 0, 0, 0), entry("queued", "Queued", 0, 0, 0, 0),
                entry("analysed", "Analysed", 0, 0, 0, 0), entry("videos", "Videos", 0, 0, 0, 0),
                entry("usdx", "USDX", 0, 0, 0, 0)}));
  EXPECT_EQ(menu.no_metadata,
            (std::vector<LibraryMenuItem>{entry("unknown_artist", "Unknown Artist", 0, 0, 0, 0),
                                          entry("unknown_album", "Unknown Album", 0, 0, 0, 0)}));
  EXPECT_TRUE(menu.artists.empty() && menu.albums.empty() && menu.playlists.empty() &&
              menu.folders.empty());
}

TEST(LibraryMenu, GroupsArtistsAlbumsAndPlaylistsWithTheirCounts) {
  test::ListingLibrary library;
  auto song = [](std::string path, std::string artist, std::string album, bool analysed) {
    Song s = make_song(std::move(path), "t", std::move(artist), std::move(album));
    s.is_analyzed = analysed;
    return s;
  };
  Song clip = song("/v.mp4", "Unknown Artist", "Unknown Album", true);
  clip.is_video = true;
  clip.transcript_source = TranscriptSource::Usdx;
  const std::vector<Song> songs = {
      song("/1", "queen", "Innuendo", true),   // 0
      song("/2", "Queen", "Innuendo", false),  // 1: queued
      song("/3", "Queen", "Jazz", false),      // 2: analysing
      song("/4", "ABBA", "Innuendo", true),    // 3: failed
      clip,                                    // 4
  };
  library.add(songs);
  library.queue(songs[1].file_hash, "queued");
  library.queue(songs[2].file_hash, "analyzing");
  library.queue(songs[3].file_hash, "failed");
  library.queue("0123456789abcdef0123456789abcdef", "queued");  // its song is gone
  library.playlist("p2", "zeta list", {"/1", "/2", "/3"});
  library.playlist("p1", "Alpha list", {"/4"});
  library.playlist("p3", "emptied", {"/v.mp4"});
  library.exec("DELETE FROM songs WHERE path = '/v.mp4'");
  library.add({clip});

  const LibraryMenuItems menu = load_library_menu_items();
  EXPECT_EQ(menu.hot,
            (std::vector<LibraryMenuItem>{
                entry("all", "All", 3, 2, 1, 5), entry("queued", "Queued", 0, 2, 1, 3),
                entry("analysed", "Analysed", 3, 0, 0, 3), entry("videos", "Videos", 1, 0, 0, 1),
                entry("usdx", "USDX", 1, 0, 0, 1)}));
  EXPECT_EQ(menu.no_metadata,
            (std::vector<LibraryMenuItem>{entry("unknown_artist", "Unknown Artist", 1, 0, 0, 1),
                                          entry("unknown_album", "Unknown Album", 1, 0, 0, 1)}));
  // Artist texts differing in case stay apart; the order follows artist, then album, NOCASE.
  ASSERT_EQ(menu.artists.size(), 4u);
  EXPECT_EQ(menu.artists[0], entry("ABBA", "ABBA", 1, 0, 0, 1));
  EXPECT_EQ(menu.artists[3], entry("Unknown Artist", "Unknown Artist", 1, 0, 0, 1));
  std::uint64_t queen_total = 0;
  for (std::size_t i : {1u, 2u}) queen_total += menu.artists[i].count;
  EXPECT_EQ(queen_total, 3u);
  EXPECT_EQ(menu.albums.front(),
            entry("ABBA\x1FInnuendo", "Innuendo \xE2\x80\x94 ABBA", 1, 0, 0, 1));
  std::vector<std::string> album_values;
  for (const auto& a : menu.albums) album_values.push_back(a.value);
  EXPECT_EQ(album_values.size(),
            5u);  // ABBA/Innuendo, queen/Innuendo, Queen/Innuendo, Queen/Jazz, Unknown
  EXPECT_EQ(album_values.back(), "Unknown Artist\x1FUnknown Album");
  EXPECT_EQ(menu.playlists, (std::vector<LibraryMenuItem>{entry("p1", "Alpha list", 1, 0, 0, 1),
                                                          entry("p2", "zeta list", 1, 1, 1, 3)}));
}

TEST(LibraryMenu, ArtistsWrittenInSeveralCasesComeByAlbumThenTitle) {
  test::ListingLibrary library;
  // Stored in this order; all three artists are "abba" ignoring ASCII case. Menu order is
  // artist, album, title (ignoring ASCII case), then the stored order.
  Song first = make_song("/lib/1.mp3", "b", "abba", "Gold");
  Song second = make_song("/lib/2.mp3", "a", "ABBA", "gold");
  second.file_hash = first.file_hash;  // the same content twice: both rows share the queue row
  Song third = make_song("/lib/3.mp3", "z", "Abba", "Arrival");
  library.add({first, second, third});
  library.queue(first.file_hash, "analyzing");

  const LibraryMenuItems menu = load_library_menu_items();
  EXPECT_EQ(menu.artists, (std::vector<LibraryMenuItem>{entry("Abba", "Abba", 0, 0, 0, 1),
                                                        entry("ABBA", "ABBA", 0, 0, 1, 1),
                                                        entry("abba", "abba", 0, 0, 1, 1)}));
  std::vector<std::string> album_values;
  for (const auto& a : menu.albums) album_values.push_back(a.value);
  EXPECT_EQ(album_values, (std::vector<std::string>{"Abba\x1F"
                                                    "Arrival",
                                                    "ABBA\x1Fgold", "abba\x1FGold"}));
  EXPECT_EQ(menu.hot.front(), entry("all", "All", 0, 0, 1, 3));
}

TEST(LibraryMenu, FolderReachedByTwoPrefixesShowsThePrefixOfItsFirstSong) {
  test::ListingLibrary library;
  // The doubled separator is stored first, but "Abba" comes before "Zed" in the menu.
  library.add({make_song("/lib//c/1.mp3", "1", "Zed"), make_song("/lib/c/2.mp3", "2", "Abba")});
  library.set_meta("/lib", 2);
  EXPECT_EQ(load_library_menu_items().folders,
            (std::vector<LibraryMenuItem>{entry("/lib/c/", "c", 0, 0, 0, 2, 0)}));
}

TEST(LibraryMenu, FolderTreeBelowTheLibraryFolder) {
  test::ListingLibrary library;
  std::vector<Song> songs = {
      make_song("/lib/b/1.mp3", "1"),   make_song("/lib/A/x/2.mp3", "2"),
      make_song("/lib/A/3.mp3", "3"),   make_song("/lib/a/4.mp3", "4"),
      make_song("/lib//c//5.mp3", "5"), make_song("/library2/6.mp3", "6"),
      make_song("/lib/7.mp3", "7"),
  };
  songs[1].is_analyzed = true;
  library.add(songs);
  library.queue(songs[2].file_hash, "queued");
  library.set_meta("/lib//", 7);
  EXPECT_EQ(load_library_menu_items().folders,
            (std::vector<LibraryMenuItem>{
                entry("/lib/A/", "A", 1, 1, 0, 2, 0), entry("/lib/A/x/", "x", 1, 0, 0, 1, 1),
                entry("/lib/a/", "a", 0, 0, 0, 1, 0), entry("/lib/b/", "b", 0, 0, 0, 1, 0),
                entry("/lib//c/", "c", 0, 0, 0, 1, 0)}));

  for (const char* folder : {"///", ""}) {
    library.set_meta(folder, 7);
    EXPECT_TRUE(load_library_menu_items().folders.empty()) << folder;
  }
}

TEST(LibraryMenu, FolderSortUsesTheFullLowerCase) {
  test::ListingLibrary library;
  // By exact name "Äb" would come before "äa"; lower-cased (beyond ASCII) "äa" comes first.
  library.add({make_song("/l/\xC3\x84"
                         "b/1",
                         "1"),
               make_song("/l/\xC3\xA4"
                         "a/2",
                         "2"),
               make_song("/l/B/3", "3")});
  library.set_meta("/l", 3);
  std::vector<std::string> labels;
  for (const auto& f : load_library_menu_items().folders) labels.push_back(f.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"B",
                                              "\xC3\xA4"
                                              "a",
                                              "\xC3\x84"
                                              "b"}));
}

TEST(LibraryMenu, FolderComponents) {
  using C = std::vector<FolderComponent>;
  struct Case {
    const char* path;
    const char* folder;
    C expected;
  };
  const Case cases[] = {
      {"/lib/a/b/song.mp3", "/lib", {{"/lib/a/", "a"}, {"/lib/a/b/", "b"}}},
      {"/lib/a/b/song.mp3", "/lib/\\/", {{"/lib/a/", "a"}, {"/lib/a/b/", "b"}}},
      {"C:\\Music\\Pop\\x.mp3", "C:\\Music", {{"C:\\Music\\Pop\\", "Pop"}}},
      {"/lib//a///x.mp3", "/lib", {{"/lib//a/", "a"}}},
      {"/lib/song.mp3", "/lib", {}},
      {"/library/a/x.mp3", "/lib", {}},
      {"/LIB/a/x.mp3", "/lib", {}},
      {"/lib", "/lib", {}},
      {"/lib/a/x.mp3", "", {}},
      {"/lib/a/x.mp3", "//", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_components(c.path, c.folder), c.expected) << c.path << " in " << c.folder;
  }
}

// The menu is counted from the songs in table order; it must equal what its defining statement
// gives row by row, on libraries full of ties in the statement's sort keys.
TEST(LibraryMenu, EqualsItsStatementOnRandomLibraries) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test::ListingLibrary library;
    test::fill_random_library(library, seed, seed % 10 == 0 ? 1500 : 120);
    const LibraryMenuItems expected = test::library_menu_by_statement();
    const LibraryMenuItems menu = load_library_menu_items();
    EXPECT_EQ(menu.hot, expected.hot);
    EXPECT_EQ(menu.no_metadata, expected.no_metadata);
    EXPECT_EQ(menu.artists, expected.artists);
    EXPECT_EQ(menu.albums, expected.albums);
    EXPECT_EQ(menu.playlists, expected.playlists);
    EXPECT_EQ(menu.folders, expected.folders);
    // The command's answer, written as the entries are counted, is the text the JSON layer
    // writes for their value: the same bytes, keys in ascending byte order.
    EXPECT_EQ(load_library_menu_json(), json::to_text(library_menu_items_to_value(menu)));
    if (HasFailure()) break;
  }
}

// Whether the listing index of the library connection was built: counting the menu builds it,
// a kept menu text is answered without it.
bool listing_index_built() {
  return with_listing(library_connection(),
                      [](SqliteDb&, const std::shared_ptr<ListingIndex>& index) {
                        return index->totals() != std::nullopt;
                      });
}

// The end of a run and the start of the next on the same file.
void start_next_run(const test::ListingLibrary& library, bool clean_end) {
  if (clean_end) note_library_clean_shutdown();
  install_library_connection(open_library_db_or_start_fresh(library.dir() / "songs.db"));
}

void fill(test::ListingLibrary& library) {
  library.set_meta("/m", 1);
  library.add({make_song("/m/a/1.mp3", "One", "Ann", "First"),
               make_song("/m/a/2.mp3", "Two", "Ann", "Second"),
               make_song("/m/b/3.mp3", "Three", "Bob", "First")});
  library.playlist("p1", "Mix", {"/m/a/1.mp3", "/m/b/3.mp3"});
}

// The menu text kept between requests and between runs equals the one counted now: a change in
// the run or a write to the file between runs brings it up to date, and a run that did not end
// cleanly leaves none.
TEST(KeptLibraryMenu, EqualsTheCountedMenuUntilTheLibraryChanges) {
  using Step = std::function<void(test::ListingLibrary&)>;
  const Step nothing = [](test::ListingLibrary&) {};
  const Step add_song = [](test::ListingLibrary& library) {
    library.add({make_song("/m/c/4.mp3", "Four", "Cy", "Third")});
  };
  struct Case {
    const char* name;
    Step after_menu;  // in the last run, after its menu was answered
    bool ask_again;   // and the menu asked for once more before its end
    bool clean_end;
    Step between;  // between the runs
    Step before;   // in the next run, before its first menu
    bool kept;     // the next run answers without a count: the text kept by the last, or
                   // that text brought up to date from the changes logged since
  };
  const Case cases[] = {
      {"clean end", nothing, false, true, nothing, nothing, true},
      {"unclean end", nothing, false, false, nothing, nothing, false},
      {"changed after the last menu", add_song, false, true, nothing, nothing, true},
      {"changed, then asked again", add_song, true, true, nothing, nothing, true},
      {"written by another program between the runs", nothing, false, true,
       [](test::ListingLibrary& library) {
         SqliteDb other = SqliteDb::open((library.dir() / "songs.db").string(), false);
         other.exec("UPDATE songs SET album = 'Other' WHERE id = 1");
       },
       nothing, true},
      {"a song added in the next run", nothing, false, true, nothing, add_song, true},
      {"a song queued in the next run", nothing, false, true, nothing,
       [](test::ListingLibrary& library) {
         library.queue(make_song("/m/a/1.mp3", "").file_hash, "queued");
       },
       true},
      {"a playlist changed in the next run", nothing, false, true, nothing,
       [](test::ListingLibrary& library) { library.playlist("p2", "New", {"/m/a/2.mp3"}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ListingLibrary library;
    fill(library);
    const std::shared_ptr<const std::string> first = load_library_menu_text();
    EXPECT_EQ(*first, load_library_menu_json());
    c.after_menu(library);
    if (c.ask_again) {
      EXPECT_EQ(*load_library_menu_text(), load_library_menu_json());
    }
    if (c.clean_end) note_library_clean_shutdown();
    install_library_connection(
        SqliteDb::open(":memory:", true));  // the last run's connection closes
    c.between(library);
    install_library_connection(open_library_db_or_start_fresh(library.dir() / "songs.db"));
    c.before(library);

    const std::shared_ptr<const std::string> menu = load_library_menu_text();
    EXPECT_EQ(listing_index_built(), !c.kept);
    EXPECT_EQ(*menu, load_library_menu_json());
    // Kept between requests while nothing changes; counted anew after a change.
    EXPECT_EQ(load_library_menu_text(), menu);
    library.add({make_song("/m/d/5.mp3", "Five", "Di", "Fourth")});
    const std::shared_ptr<const std::string> changed = load_library_menu_text();
    EXPECT_NE(*changed, *menu);
    EXPECT_EQ(*changed, load_library_menu_json());
  }
}

// A run that never asks for the menu leaves the text it was given for the run after it; one
// that changes the library leaves none.
TEST(KeptLibraryMenu, OutlivesARunThatDoesNotAskForIt) {
  test::ListingLibrary library;
  fill(library);
  const std::string counted = *load_library_menu_text();
  start_next_run(library, true);
  start_next_run(library, true);
  EXPECT_EQ(*load_library_menu_text(), counted);
  EXPECT_FALSE(listing_index_built());

  start_next_run(library, true);
  library.add({make_song("/m/c/4.mp3", "Four", "Cy", "Third")});
  start_next_run(library, true);
  EXPECT_EQ(*load_library_menu_text(), load_library_menu_json());
  EXPECT_NE(load_library_menu_json(), counted);
}

// A run that does not end cleanly leaves the text it took at its open: the next start answers it,
// brought up to date from the changes logged since, instead of counting the menu. A text of
// another form (without this program's tag) is counted anew.
TEST(KeptLibraryMenu, OutlivesARunThatEndsUncleanly) {
  using Step = std::function<void(test::ListingLibrary&)>;
  const Step nothing = [](test::ListingLibrary&) {};
  struct Case {
    const char* name;
    Step in_run;       // in the run that ends uncleanly, after its menu was answered
    int unclean_runs;  // that many such runs, one after another
    bool older_form;   // the taken text is rewritten without the tag
    bool kept;         // the next start answers without a count
  };
  const Case cases[] = {
      {"nothing changed", nothing, 1, false, true},
      {"a song added",
       [](test::ListingLibrary& library) {
         library.add({make_song("/m/c/4.mp3", "Four", "Cy", "Third")});
       },
       1, false, true},
      {"two unclean ends, a song queued",
       [](test::ListingLibrary& library) {
         library.queue(make_song("/m/a/1.mp3", "").file_hash, "queued");
       },
       2, false, true},
      {"a text of an older form", nothing, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ListingLibrary library;
    fill(library);
    ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
    start_next_run(library, true);
    for (int run = 0; run < c.unclean_runs; ++run) {
      ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
      c.in_run(library);
      start_next_run(library, false);
    }
    const std::filesystem::path taken = library.dir() / "songs.db-menu-taken";
    if (c.older_form) {
      std::optional<KeptMenuText> text = read_taken_menu(library.dir() / "songs.db");
      ASSERT_TRUE(text.has_value());
      std::ofstream(taken, std::ios::trunc) << text->text << "\n" << text->generation << " 1\n";
      start_next_run(library, false);
    }
    const std::shared_ptr<const std::string> menu = load_library_menu_text();
    EXPECT_EQ(listing_index_built(), !c.kept);
    EXPECT_EQ(*menu, load_library_menu_json());
  }
}

// The file's modification and access times, to be set back after a change as `cp -p`,
// `rsync -t` and `tar x` do.
struct FileTimes {
  explicit FileTimes(const std::filesystem::path& file) : file_(file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    times_[0] = info.st_atim;
    times_[1] = info.st_mtim;
  }
  void set_back() const { set_back_on(file_); }
  void set_back_on(const std::filesystem::path& other) const {
    EXPECT_EQ(::utimensat(AT_FDCWD, other.c_str(), times_, 0), 0);
  }

 private:
  std::filesystem::path file_;
  struct timespec times_[2]{};
};

// Another program's connection to `file`; with `keep_log`, one that ends leaving its changes in
// the write-ahead log, as a program that dies does.
void write_as_another_program(const std::filesystem::path& file, const char* sql,
                              bool keep_log = false) {
  SqliteDb other = SqliteDb::open(file.string(), false);
  if (keep_log) sqlite3_db_config(other.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  other.exec(sql);
}

// Copies `from` over `to` in place, as a restore does (the file keeps its identity), with the
// times of `from` when `with_times`.
void copy_in_place(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool with_times) {
  const FileTimes times(from);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  if (with_times) times.set_back_on(to);
}

// The menu kept from the last run is answered only while the library holds what it was counted
// from, or brought up to date by the changes the library logged since, whatever the file's
// times say; else it is counted anew.
TEST(KeptLibraryMenu, FollowsTheLibrarysContentNotTheFileTimes) {
  using Step = std::function<void(test::ListingLibrary&)>;
  const Step nothing = [](test::ListingLibrary&) {};
  const auto db = [](test::ListingLibrary& library) { return library.dir() / "songs.db"; };
  const auto backup = [](test::ListingLibrary& library) { return library.dir() / "backup.db"; };
  const auto back_up = [db, backup](test::ListingLibrary& library) {
    // The file as it stands, with its times, its log folded in by a checkpoint.
    library.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy_file(db(library), backup(library));
    FileTimes(db(library)).set_back_on(backup(library));
  };
  struct Case {
    const char* name;
    Step before_menu;  // in the last run, before its menu
    Step between;      // between the runs
    bool kept;         // the next run answers the kept text, or brings it up to date
  };
  const Case cases[] = {
      {"nothing changed", nothing, nothing, true},
      {"another program's change, the file's times set back", nothing,
       [db](test::ListingLibrary& library) {
         const FileTimes times(db(library));
         write_as_another_program(db(library), "UPDATE songs SET album = 'Fifth' WHERE id = 1");
         times.set_back();
       },
       true},
      {"another program's changes the menu does not count", nothing,
       [db](test::ListingLibrary& library) {
         write_as_another_program(db(library),
                                  "UPDATE songs SET duration_secs = 1, payload = payload;"
                                  "UPDATE library_meta SET scan_count = 9;"
                                  "INSERT INTO analysis_queue (file_hash, status) "
                                  "SELECT file_hash, 'failed' FROM songs WHERE id = 1");
       },
       true},
      {"another program's change left in the write-ahead log", nothing,
       [db](test::ListingLibrary& library) {
         const FileTimes times(db(library));
         write_as_another_program(db(library), "UPDATE songs SET album = 'Fifth' WHERE id = 1",
                                  true);
         times.set_back();
       },
       true},
      {"a run that changed the library and crashed", nothing,
       [db](test::ListingLibrary& library) {
         install_library_connection(open_library_db_or_start_fresh(db(library)));
         library.add({make_song("/m/c/4.mp3", "Four", "Cy", "Third")});
         with_library_connection([](SqliteDb& connection) {
           sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
         });
         install_library_connection(SqliteDb::open(":memory:", true));
       },
       true},
      {"a changed copy put in its place with its times", nothing,
       [db](test::ListingLibrary& library) {
         const std::filesystem::path copy = library.dir() / "copy.db";
         std::filesystem::copy_file(db(library), copy);
         write_as_another_program(copy, "UPDATE songs SET album = 'Fifth' WHERE id = 1");
         FileTimes(db(library)).set_back_on(copy);
         std::filesystem::rename(copy, db(library));
       },
       true},
      {"an earlier backup restored with its times", back_up,
       [db, backup](test::ListingLibrary& library) {
         copy_in_place(backup(library), db(library), true);
       },
       false},
      {"an earlier backup restored without its times", back_up,
       [db, backup](test::ListingLibrary& library) {
         copy_in_place(backup(library), db(library), false);
       },
       false},
      {"a backup of the state it ended in restored with its times", nothing,
       [db, backup](test::ListingLibrary& library) {
         std::filesystem::copy_file(db(library), backup(library));
         FileTimes(db(library)).set_back_on(backup(library));
         write_as_another_program(db(library), "UPDATE songs SET album = 'Fifth' WHERE id = 1");
         copy_in_place(backup(library), db(library), true);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ListingLibrary library;
    fill(library);
    c.before_menu(library);
    library.add({make_song("/m/e/6.mp3", "Six", "Ed", "Sixth")});
    ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
    note_library_clean_shutdown();
    install_library_connection(SqliteDb::open(":memory:", true));
    c.between(library);
    install_library_connection(open_library_db_or_start_fresh(db(library)));

    const std::shared_ptr<const std::string> menu = load_library_menu_text();
    EXPECT_EQ(listing_index_built(), !c.kept);
    EXPECT_EQ(*menu, load_library_menu_json());
  }
}

// The start empties the analysis queue: the kept menu follows with its queue counts cleared,
// without counting, whether it was counted in the run or taken from the last one, asked for
// before the next run's end or not.
TEST(KeptLibraryMenu, FollowsTheQueueEmptiedWithoutCounting) {
  struct Case {
    const char* name;
    bool from_last_run;
    bool ask_before_end;
  };
  const Case cases[] = {
      {"counted in the run", false, true},
      {"taken from the last run", true, true},
      {"taken from the last run, not asked for in the run", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ListingLibrary library;
    fill(library);
    // Names that look like the counts in the menu's text.
    library.add({make_song("/m/b/4.mp3", "Four", "Ann \"the\" \\ First:", "queuedCount\":7")});
    library.queue(make_song("/m/a/1.mp3", "").file_hash, "queued");
    library.queue(make_song("/m/b/3.mp3", "").file_hash, "analyzing");
    library.queue(make_song("/m/b/4.mp3", "").file_hash, "queued");
    library.queue(make_song("/m/a/2.mp3", "").file_hash, "failed");
    library.queue("0123456789abcdef0123456789abcdef", "queued");  // a song no longer there
    const std::string before = *load_library_menu_text();
    if (c.from_last_run) start_next_run(library, true);
    const bool built = listing_index_built();
    clear_analysis_queue();
    if (c.ask_before_end) {
      const std::shared_ptr<const std::string> menu = load_library_menu_text();
      // Cleared, not counted: the listing index stays as it was.
      EXPECT_EQ(listing_index_built(), built);
      EXPECT_NE(*menu, before);
      EXPECT_EQ(*menu, load_library_menu_json());
    }
    start_next_run(library, true);
    const std::shared_ptr<const std::string> next = load_library_menu_text();
    EXPECT_FALSE(listing_index_built());
    EXPECT_EQ(*next, load_library_menu_json());
  }
}

// A menu kept in memory, counted in the run or taken from the last one, is answered only while no
// other program has changed what it counts.
TEST(KeptLibraryMenu, CountedAnewAfterAnotherProgramsWriteInTheRun) {
  struct Case {
    const char* name;
    bool from_last_run;
    bool keep_log;
    const char* sql;
  };
  const Case cases[] = {
      {"counted, another program's change", false, false,
       "UPDATE songs SET album = 'Fifth' WHERE id = 1"},
      {"counted, the change left in the log", false, true,
       "UPDATE songs SET album = 'Fifth' WHERE id = 1"},
      {"taken from the last run, another program's change", true, false,
       "UPDATE songs SET album = 'Fifth' WHERE id = 1"},
      {"taken from the last run, a song queued", true, true,
       "INSERT INTO analysis_queue (file_hash, status) SELECT file_hash, 'queued' FROM songs "
       "WHERE id = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ListingLibrary library;
    fill(library);
    const std::string before = *load_library_menu_text();
    if (c.from_last_run) start_next_run(library, true);
    ASSERT_EQ(*load_library_menu_text(), before);
    write_as_another_program(library.dir() / "songs.db", c.sql, c.keep_log);
    const std::string after = *load_library_menu_text();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, load_library_menu_json());
  }
}

std::string hash_of(const char* path) {
  return make_song(path, "").file_hash;
}

void delete_song_at(const char* path) {
  with_library_connection([&](SqliteDb& db) {
    Statement id = db.prepare("SELECT id FROM songs WHERE path = ?");
    id.bind_text(1, path);
    ASSERT_TRUE(id.step());
    const std::int64_t ids[] = {id.column_int64(0)};
    in_transaction(db, [&] { library_detail::delete_song_ids(db, ids); });
  });
}

// A kept menu brought up to date from the changes logged since equals the menu counted anew,
// and needs no count, for every change the log describes; a change it does not describe, or one
// that would move albums of the same rank, is counted. The next change after either is followed
// again, in the run and across a clean end.
TEST(KeptLibraryMenu, BroughtUpToDateEqualsACount) {
  using Step = std::function<void(test::ListingLibrary&)>;
  const auto other = [](const char* sql) -> Step {
    return [sql](test::ListingLibrary& library) {
      write_as_another_program(library.dir() / "songs.db", sql);
    };
  };
  struct Case {
    const char* name;
    Step change;   // in the next run, after the kept menu was taken
    bool counted;  // the menu is counted anew
    // A folder reached by several prefixes: its value depends on the order of its songs, and
    // the menu is counted at every change.
    bool several_prefixes = false;
  };
  const Case cases[] = {
      {"a song queued",
       [](test::ListingLibrary& library) { library.queue(hash_of("/m/a/2.mp3"), "queued"); },
       false},
      {"a queued song starts analysing",
       [](test::ListingLibrary& library) { library.queue(hash_of("/m/a/1.mp3"), "analyzing"); },
       false},
      {"a queue row fails, another is removed",
       [](test::ListingLibrary& library) {
         library.queue(hash_of("/m/a/1.mp3"), "failed");
         remove_queue_entry(hash_of("/m/b/3.mp3"));
       },
       false},
      {"a queue row of no song",
       [](test::ListingLibrary& library) {
         library.queue("0123456789abcdef0123456789abcdef", "queued");
       },
       false},
      {"the queue emptied, then a song queued",
       [](test::ListingLibrary& library) {
         clear_analysis_queue();
         library.queue(hash_of("/m/c/d/4.mp3"), "analyzing");
       },
       false},
      {"a song analysed", other("UPDATE songs SET is_analyzed = 1 WHERE path = '/m/b/3.mp3'"),
       false},
      {"video and transcript flags",
       other("UPDATE songs SET is_video = 1 - is_video, transcript_source = "
             "CASE WHEN transcript_source IS NULL THEN 'usdx' END"),
       false},
      {"another program renames the only artist of an album",
       other("UPDATE songs SET artist = 'Cy' WHERE path = '/m/b/3.mp3'"), false},
      {"another program moves a song to another artist's album",
       other("UPDATE songs SET artist = 'Ann', album = 'Second' WHERE path = '/m/b/3.mp3'"), false},
      {"another program names the artist and album",
       other("UPDATE songs SET artist = 'Di', album = 'Fourth' WHERE path = '/m/c/d/4.mp3'"),
       false},
      {"another program moves a file to new folders",
       other("UPDATE songs SET path = '/m/e/F/3.mp3' WHERE path = '/m/b/3.mp3'"), false},
      {"a scan adds songs, in new and known folders, one in a folder named in another case",
       [](test::ListingLibrary& library) {
         library.add({make_song("/m/a/5.mp3", "Five", "Ann", "First"),
                      make_song("/m/g/6.mp3", "Six", "Gus", "Zed"),
                      make_song("/m/A/7.mp3", "Seven", "ann", "Other")});
       },
       false},
      {"a scan removes songs, the last of their folders and albums",
       [](test::ListingLibrary& library) {
         delete_song_at("/m/b/3.mp3");
         delete_song_at("/m/c/d/4.mp3");
         library.queue(hash_of("/m/a/2.mp3"), "queued");
       },
       false},
      {"a scan's long store, one batch failing on a stored path",
       [](test::ListingLibrary&) {
         std::vector<std::vector<SongRow>> batches(2);
         std::string skipped;
         for (const Song& song : {make_song("/m/a/12.mp3", "Twelve", "Ann", "First"),
                                  make_song("/m/i/13.mp3", "Thirteen", "Ida", "Isle")}) {
           batches[0].push_back(*storable_row(song, skipped));
         }
         for (const Song& song : {make_song("/m/j/14.mp3", "Fourteen", "Jo", "Jam"),
                                  make_song("/m/a/1.mp3", "One again")}) {
           batches[1].push_back(*storable_row(song, skipped));
         }
         std::size_t next = 0;
         store_row_batches(current_scan_generation(), [&](bool) {
           return next < batches.size() ? std::move(batches[next++]) : std::vector<SongRow>{};
         });
       },
       false},
      {"names that the menu's text escapes",
       [](test::ListingLibrary& library) {
         library.add({make_song("/m/\"q\"/\\x.mp3", "Q", "Ann \"the\" \\ One", "Tab\there"),
                      make_song("/m/b/\x01.mp3", "Ctl", "Bob", "First")});
       },
       false},
      {"albums added before, between and after the known ones, and a second one of an artist",
       [](test::ListingLibrary& library) {
         library.add({make_song("/m/a/15.mp3", "Fifteen", "Aaron", "A"),
                      make_song("/m/a/16.mp3", "Sixteen", "bob", "Zeta"),
                      make_song("/m/a/17.mp3", "Seventeen", "Zed", "Z"),
                      make_song("/m/a/18.mp3", "Eighteen", "Ann", "Middle")});
       },
       false},
      {"folders that sort first, last and by their full lower case",
       [](test::ListingLibrary& library) {
         library.add({make_song("/m/0/19.mp3", "Nineteen", "Ann", "First"),
                      make_song("/m/\xC3\x89mile/20.mp3", "Twenty", "Ann", "First"),
                      make_song("/m/b/c/21.mp3", "TwentyOne", "Bob", "First"),
                      make_song("/m/B/22.mp3", "TwentyTwo", "Bob", "First")});
       },
       false},
      {"a song outside the library folder",
       [](test::ListingLibrary& library) {
         library.add({make_song("/elsewhere/8.mp3", "Eight", "Ann", "First")});
       },
       false},
      {"a playlist's song removed and a playlist added",
       [](test::ListingLibrary& library) {
         library.exec("DELETE FROM playlist_songs WHERE song_id = 1");
         library.playlist("p2", "New", {"/m/a/2.mp3"});
       },
       false},
      {"an album written in another case, which shares the rank",
       [](test::ListingLibrary& library) {
         library.add({make_song("/m/a/9.mp3", "Nine", "Ann", "FIRST")});
       },
       true},
      {"the library folder changed",
       [](test::ListingLibrary& library) { library.set_meta("/m/a", 2); }, true},
      {"another program replaces a song's row",
       other("INSERT OR REPLACE INTO songs (id, path, file_hash, title, artist, album, "
             "duration_secs, is_analyzed, is_video, payload) SELECT id, path, file_hash, title, "
             "'Zoe', album, duration_secs, is_analyzed, is_video, payload FROM songs "
             "WHERE path = '/m/a/1.mp3'"),
       true},
      {"a folder reached by a second prefix",
       [](test::ListingLibrary& library) {
         library.add({make_song("/m//a/10.mp3", "Ten", "Ann", "First")});
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ListingLibrary library;
    fill(library);
    library.add({make_song("/m/c/d/4.mp3", "Four", "Unknown Artist", "Unknown Album")});
    library.exec(
        "UPDATE songs SET is_video = 1 WHERE path = '/m/b/3.mp3';"
        "UPDATE songs SET transcript_source = 'usdx', is_analyzed = 1 WHERE path = '/m/a/2.mp3'");
    library.queue(hash_of("/m/a/1.mp3"), "queued");
    library.queue(hash_of("/m/b/3.mp3"), "analyzing");
    ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
    start_next_run(library, true);

    c.change(library);
    const std::string changed = *load_library_menu_text();
    EXPECT_EQ(listing_index_built(), c.counted);
    EXPECT_EQ(changed, load_library_menu_json());

    // Followed again from the text the run keeps in memory, then from the one its end keeps.
    start_next_run(library, true);
    library.queue(hash_of("/m/a/2.mp3"), "analyzing");
    const std::string queued = *load_library_menu_text();
    EXPECT_EQ(listing_index_built(), c.several_prefixes);
    EXPECT_EQ(queued, load_library_menu_json());
    write_as_another_program(library.dir() / "songs.db",
                             "UPDATE songs SET album = 'Later' WHERE path = '/m/a/2.mp3'");
    EXPECT_EQ(*load_library_menu_text(), load_library_menu_json());
    library.add({make_song("/m/h/11.mp3", "Eleven", "Hal", "Hay")});
    start_next_run(library, true);
    const std::string next = *load_library_menu_text();
    EXPECT_EQ(listing_index_built(), c.several_prefixes);
    EXPECT_EQ(next, load_library_menu_json());
  }
}

// The start's background work brings a kept menu up to date from the log before it builds the
// listing index; the menu asked for meanwhile answers that text rather than making its own, and
// a kept menu that the log cannot bring up to date is left to the request, which counts it.
TEST(KeptLibraryMenu, StartBringsItUpToDateBeforeTheIndex) {
  const auto kept_is_current = [] {
    return with_menu(library_connection(), [](SqliteDb& db, const std::shared_ptr<KeptMenu>& menu) {
      return menu->text != nullptr && menu->counted == library_generation(db);
    });
  };
  for (const bool asked_meanwhile : {false, true}) {
    SCOPED_TRACE(asked_meanwhile ? "asked while the start works" : "asked after");
    test::ListingLibrary library;
    fill(library);
    ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
    start_next_run(library, true);
    write_as_another_program(library.dir() / "songs.db",
                             "UPDATE songs SET album = 'Later' WHERE path = '/m/a/2.mp3'");

    std::shared_ptr<const std::string> meanwhile;
    build_listing_index_in_background();
    std::thread ask;
    if (asked_meanwhile) ask = std::thread([&] { meanwhile = load_library_menu_text(); });
    wait_for_listing_builds();
    if (ask.joinable()) ask.join();
    EXPECT_TRUE(kept_is_current());
    const std::shared_ptr<const std::string> menu = load_library_menu_text();
    if (meanwhile) {
      EXPECT_EQ(meanwhile, menu);
    }
    EXPECT_EQ(*menu, load_library_menu_json());
  }

  // The library folder changed: the log cannot tell the menu, which is counted when asked.
  test::ListingLibrary library;
  fill(library);
  ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
  start_next_run(library, true);
  library.set_meta("/m/a", 2);
  build_listing_index_in_background();
  wait_for_listing_builds();
  EXPECT_FALSE(kept_is_current());
  EXPECT_EQ(*load_library_menu_text(), load_library_menu_json());
}

// The text the last run kept is not held between requests: once its answers are let go, the
// connection holds no copy of it, and the next request reads it again from its file (an answer
// still held is answered again instead). Read again, it is the counted menu: as it was, brought
// up to date after a change in the run, counted anew when its file is gone or holds another
// generation's text meanwhile, and kept by the clean end for the next run.
TEST(KeptLibraryMenu, TheLastRunsTextIsReadAgainInsteadOfHeld) {
  const auto holds_a_text = [] {
    return with_menu(library_connection(), [](SqliteDb&, const std::shared_ptr<KeptMenu>& menu) {
      return menu->text != nullptr || menu->last.get().has_value() || !menu->taken.expired();
    });
  };
  test::ListingLibrary library;
  fill(library);
  const std::string counted = *load_library_menu_text();
  start_next_run(library, true);

  std::shared_ptr<const std::string> first = load_library_menu_text();
  EXPECT_EQ(*first, counted);
  EXPECT_EQ(load_library_menu_text(), first);  // held: no second copy
  first.reset();
  EXPECT_FALSE(holds_a_text());
  EXPECT_EQ(*load_library_menu_text(), counted);
  EXPECT_FALSE(holds_a_text());
  EXPECT_FALSE(listing_index_built());

  library.add({make_song("/m/c/4.mp3", "Four", "Cy", "Third")});
  EXPECT_EQ(*load_library_menu_text(), load_library_menu_json());
  start_next_run(library, true);
  EXPECT_EQ(*load_library_menu_text(), load_library_menu_json());

  // Another open of the same file took the text meanwhile, or left another generation's.
  const std::filesystem::path taken = library.dir() / "songs.db-menu-taken";
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "another generation's");
    start_next_run(library, true);
    const std::string answered = *load_library_menu_text();
    const std::optional<std::int64_t> generation =
        taken_menu_generation(library.dir() / "songs.db");
    ASSERT_TRUE(generation.has_value());
    if (removed) {
      std::filesystem::remove(taken);
    } else {
      std::ofstream(taken, std::ios::trunc)
          << "{\"albums\":[]}\nmenu 5 " << *generation + 1 << " 1\n";
    }
    const std::string again = *load_library_menu_text();
    EXPECT_EQ(again, answered);
    EXPECT_EQ(again, load_library_menu_json());
  }
}

// A menu asked while a scan's long store holds the library lock inside its write transaction
// shows the last commit and does not wait for the store: the last one brought forward on a reader
// from the log, or, when none was answered before, one counted from the listing index the store
// keeps (or on a reader, when there is no index); the last one brought forward is answered once
// the store has ended.
TEST(KeptLibraryMenu, AnsweredBesideALongStore) {
  enum class Before { Answered, Counted, NoIndex };
  for (const Before before : {Before::Answered, Before::Counted, Before::NoIndex}) {
    SCOPED_TRACE(before == Before::Answered  ? "a menu answered before"
                 : before == Before::Counted ? "the store's first menu"
                                             : "the store's first menu, no listing index");
    test::ListingLibrary library;
    fill(library);
    if (before == Before::Answered) {
      ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
    }
    library.add({make_song("/m/c/4.mp3", "Four", "Cy", "Third")});
    const std::string committed = load_library_menu_json();
    // The next run's connection has built no index yet.
    if (before == Before::NoIndex) start_next_run(library, false);

    int handed = 0;
    std::future<std::string> asked;
    bool answered_in_store = false;
    std::shared_ptr<const std::string> after_last_commit;
    store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
      if (handed == 3) {
        // Between the store's last commit and its end.
        if (wait) after_last_commit = load_library_menu_text();
        return {};
      }
      if (!wait && handed == 2) {
        // A request that waited for the library lock would wait here for good; the time-out
        // only keeps such a failure from hanging.
        asked = std::async(std::launch::async, [] { return *load_library_menu_text(); });
        answered_in_store = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      }
      ++handed;
      std::string skipped;
      const std::string path = "/m/d/" + std::to_string(handed) + ".mp3";
      return {*storable_row(make_song(path.c_str(), "Stored", "Dee", "Fourth"), skipped)};
    });
    ASSERT_TRUE(answered_in_store);
    EXPECT_EQ(asked.get(), committed);
    // The text brought forward after the last commit is the library's once the store has ended.
    ASSERT_NE(after_last_commit, nullptr);
    EXPECT_EQ(*after_last_commit, load_library_menu_json());
    EXPECT_EQ(load_library_menu_text(), after_last_commit);
    EXPECT_NE(load_library_menu_json(), committed);
  }
}

// Logs a change the log of changes does not describe, as a store of more rows than it follows
// leaves: a menu of an earlier generation cannot be brought forward past it.
void log_recount() {
  library_connection().with([](SqliteDb& db) {
    in_transaction(db, [&] { log_menu_change(db, MenuChangeKind::Recount); });
  });
}

// While a long store holds the library inside its write transaction, a menu whose last text the
// log cannot bring forward is answered at once with that text and counted from the listing index
// the store keeps on a thread of its own, without waiting for the store: the requests after that
// count get the store's last commit, and after further commits, those.
TEST(KeptLibraryMenu, CountedFromTheStoresIndexWhenTheLogCannotFollow) {
  test::ListingLibrary library;
  fill(library);
  const std::string before_store = *load_library_menu_text();
  ASSERT_EQ(before_store, load_library_menu_json());
  log_recount();
  library.add({make_song("/m/c/4.mp3", "Four", "Cy", "Third")});
  std::vector<std::string> committed = {load_library_menu_json()};

  int handed = 0;
  std::vector<std::string> at_once;
  std::vector<std::string> answers;
  // A request left waiting is answered once the store has ended, after the test gave up on it.
  std::future<std::string> unanswered;
  const auto ask = [&]() -> std::optional<std::string> {
    // Inside the store's transaction, which holds the library lock: a request that waited for
    // it would wait here for good; the time-out only keeps such a failure from hanging.
    std::future<std::string> asked =
        std::async(std::launch::async, [] { return *load_library_menu_text(); });
    if (asked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      unanswered = std::move(asked);
      return std::nullopt;
    }
    return asked.get();
  };
  store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
    if (!wait) {
      std::optional<std::string> first = ask();
      wait_for_menu_counts_beside_store();
      std::optional<std::string> counted = first ? ask() : std::nullopt;
      if (!counted) {
        handed = 3;
        return {};
      }
      at_once.push_back(*first);
      answers.push_back(*counted);
      return {};
    }
    if (handed == 3) return {};
    if (handed > 0) {
      // Between two of the store's transactions: the log cannot lead past this one.
      log_recount();
      committed.push_back(load_library_menu_json());
    }
    ++handed;
    std::string skipped;
    const std::string path = "/m/e/" + std::to_string(handed) + ".mp3";
    const std::string artist = "Eve " + std::to_string(handed);
    return {*storable_row(make_song(path.c_str(), "Stored", artist.c_str(), "Fifth"), skipped)};
  });
  ASSERT_FALSE(unanswered.valid()) << "a menu waited for the store";
  ASSERT_EQ(answers.size(), 3U);
  for (std::size_t n = 0; n < answers.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(at_once[n], n == 0 ? before_store : committed[n - 1]);
    EXPECT_EQ(answers[n], committed[n]);
  }
  EXPECT_NE(committed[1], committed[0]);
  EXPECT_NE(committed[2], committed[1]);
  // Once the store has ended: the whole library.
  const std::string final_menu = load_library_menu_json();
  EXPECT_NE(final_menu, committed[2]);
  EXPECT_EQ(*load_library_menu_text(), final_menu);
  EXPECT_EQ(*load_library_menu_text(), final_menu);
}

// A long store's commits do not wait for a menu that counts from the listing index it keeps
// (which takes the index for up to a second at a million songs, while pages would wait behind the
// store): the index shows an earlier commit meanwhile, and every song once the count let go.
TEST(KeptLibraryMenu, AStoreDoesNotWaitForACountHoldingItsIndex) {
  test::ListingLibrary library;
  fill(library);
  ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
  std::optional<ListingIndex::Hold> counting = with_listing(
      library_connection(),
      [](SqliteDb&, const std::shared_ptr<ListingIndex>& listing) { return listing->hold(); });
  ASSERT_NE(counting->data, nullptr);

  // The store runs on a thread of its own: one that waited for the hold would wait for good.
  std::future<void> stored = std::async(std::launch::async, [] {
    int handed = 0;
    store_row_batches(current_scan_generation(), [&](bool) -> std::vector<SongRow> {
      if (handed == 3) return {};
      ++handed;
      std::string skipped;
      const std::string path = "/m/h/" + std::to_string(handed) + ".mp3";
      return {*storable_row(make_song(path.c_str(), "Held", "Hal", "Sixth"), skipped)};
    });
  });
  const bool done = stored.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  counting.reset();
  stored.get();
  EXPECT_TRUE(done) << "the store waited for the menu's hold of the index";
  EXPECT_EQ(load_songs_page_or_empty({.search = "Held", .take = 10}).processed_count, 3U);
  EXPECT_EQ(*load_library_menu_text(), load_library_menu_json());
}

// A scan's store into an empty library logs its batches as changes the menu is counted for, and
// the menu answered after it is the counted one, in the run and after the next start; a store
// into a library whose menu is kept logs its songs, and that menu is brought forward from them
// without counting the library.
TEST(KeptLibraryMenu, AFirstStoreIsCountedOnceAndALaterOneFollowed) {
  const auto store = [](const char* folder, int batches) {
    int handed = 0;
    store_row_batches(current_scan_generation(), [&](bool) -> std::vector<SongRow> {
      if (handed == batches) return {};
      ++handed;
      std::vector<SongRow> rows;
      for (int i = 0; i < 3; ++i) {
        const std::string path =
            std::string(folder) + std::to_string(handed) + "/" + std::to_string(i) + ".mp3";
        Song song = make_song(path, "Stored", "Artist " + std::to_string(i % 2),
                              "Album " + std::to_string(handed));
        song.is_analyzed = i == 0;
        std::string skipped;
        rows.push_back(*storable_row(song, skipped));
      }
      return rows;
    });
  };
  const auto logged = [](test::ListingLibrary&, int kind) {
    return library_connection().with([&](SqliteDb& db) {
      Statement count = db.prepare("SELECT count(*) FROM menu_changes WHERE kind = ?");
      count.bind_int64(1, kind);
      count.step();
      return count.column_int64(0);
    });
  };
  test::ListingLibrary library;
  library.set_meta("/m", 1);
  library.queue(make_song("/m/s1/1.mp3", "", "", "").file_hash, "queued");
  ASSERT_EQ(*load_library_menu_text(), load_library_menu_json());
  start_next_run(library, true);
  const std::optional<std::int64_t> empty = library_connection().with(library_generation);

  store("/m/s", 3);
  EXPECT_EQ(logged(library, 1), 0);
  EXPECT_EQ(logged(library, 3), 3);
  EXPECT_NE(library_connection().with(library_generation), empty);
  const std::string counted = *load_library_menu_text();
  EXPECT_TRUE(listing_index_built());
  EXPECT_EQ(counted, load_library_menu_json());

  // The next run's store adds to a kept menu and to songs already stored.
  start_next_run(library, true);
  const std::string kept = *load_library_menu_text();
  EXPECT_FALSE(listing_index_built());
  EXPECT_EQ(kept, load_library_menu_json());
  // The menu text kept from here on was brought forward from the store's log, not counted.
  start_next_run(library, true);
  ASSERT_EQ(*load_library_menu_text(), kept);
  store("/m/t", 2);
  EXPECT_EQ(logged(library, 1), 6);
  EXPECT_EQ(logged(library, 3), 0);
  const std::string followed = *load_library_menu_text();
  EXPECT_FALSE(listing_index_built());
  EXPECT_EQ(followed, load_library_menu_json());
  EXPECT_NE(followed.find("/m/t2"), std::string::npos);
}

}  // namespace
}  // namespace quill::core
