// A folder's page and counts read through the range of its paths, small and large folders alike,
// against instr(path, folder) = 1 at the byte values where a range could go wrong.

#include "library_db/listing/folder_pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_db/library_connection.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/listing_fixture.hpp"
#include "library_db/listing_reference.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"

namespace quill::core {
namespace {

struct Reference {
  std::vector<std::int64_t> ids;
  FilteredCounts counts;
};

Reference by_instr(const std::string& folder, bool title_descending) {
  return with_library_connection([&](SqliteDb& db) {
    Reference out;
    const std::string order = title_descending
                                  ? "`title` COLLATE NOCASE DESC, `id` DESC"
                                  : "`artist` COLLATE NOCASE, `title` COLLATE NOCASE, `id`";
    Statement rows = db.prepare(
        "SELECT `id`, `is_analyzed` = 1, `file_hash` IN (SELECT `file_hash` FROM "
        "`analysis_queue` WHERE `status` IN ('queued', 'analyzing')) FROM `songs` WHERE "
        "instr(`path`, ?) = 1 ORDER BY " +
        order);
    rows.bind_text(1, folder);
    while (rows.step()) {
      out.ids.push_back(rows.column_int64(0));
      ++out.counts.total;
      out.counts.analyzed += static_cast<std::uint64_t>(rows.column_int64(1));
      out.counts.busy += static_cast<std::uint64_t>(rows.column_int64(2));
    }
    return out;
  });
}

TEST(FolderPages, RangeOfPathsEqualsTheirPrefixAtByteEdges) {
  test::ListingLibrary library;
  // Paths as bytes (hex), some next to the bounds a folder's range has; ids dense and far apart.
  const std::vector<const char*> paths = {
      "2F612F31",      // /a/1
      "2F612FFF",      // /a/ then 0xFF
      "2F61FF",        // /a then 0xFF
      "2F61FFFF2F78",  // /a, 0xFF 0xFF, /x
      "2F61FF01",      // /a, 0xFF, 0x01
      "2F617F",        // /a then 0x7F
      "2F6180",        // /a then 0x80
      "2F61",          // /a
      "2F",            // /
      "FFFF",          // 0xFF 0xFF
      "FF",            // 0xFF
      "2F622F31",      // /b/1
      "2F6230",        // /b0
      "2F6130",        // /a0
      "2F612F32",      // /a/2
      "2F612F",        // /a/
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string id = std::to_string(i < 8 ? i + 1 : (i + 1) * 1'000'000'000'000);
    library.exec(
        "INSERT INTO songs (id, path, file_hash, title, artist, album, duration_secs, "
        "is_analyzed, is_video, payload) VALUES (" +
        id + ", CAST(X'" + paths[i] + "' AS TEXT), 'h" + std::to_string(i % 5) + "', 't" +
        std::to_string(i % 3) + "', '" + (i % 2 == 0 ? "A" : "b") + "', 'x', 60, " +
        std::to_string(i % 2) + ", 0, '{}')");
  }
  library.queue("h1", "queued");
  library.queue("h2", "analyzing");
  library.queue("h3", "failed");

  const std::vector<std::string> folders = {
      "", "/", "/a", "/a/", "/a\xFF", "/a\xFF\xFF", "/a\x7F", "\xFF", "\xFF\xFF", "/b", "/c", "0",
  };
  for (const std::string& folder : folders) {
    for (const bool title_descending : {false, true}) {
      FilterPlan plan{.folder = folder};
      if (title_descending) {
        plan.order = {{SortKeyKind::Title, true}, {SortKeyKind::Id, true}};
      } else {
        plan.order = {{SortKeyKind::Artist}, {SortKeyKind::Title}};
      }
      const Reference expected = by_instr(folder, title_descending);
      // Read row by row (a small folder), and as a large folder's is read.
      for (const std::uint64_t small : {kSmallFolderSongs, std::uint64_t{0}}) {
        const std::string context = "folder of " + std::to_string(folder.size()) + " bytes '" +
                                    folder + "', small up to " + std::to_string(small) +
                                    (title_descending ? ", by title descending" : "");
        const std::optional<ListingSelection> selection = with_library_connection(
            [&](SqliteDb& db) { return select_folder_by_statements(db, plan, 0, 100, small); });
        ASSERT_TRUE(selection.has_value()) << context;
        EXPECT_EQ(selection->page, expected.ids) << context;
        EXPECT_EQ(selection->counts, expected.counts) << context;
        const std::optional<ListingSelection> window = with_library_connection(
            [&](SqliteDb& db) { return select_folder_by_statements(db, plan, 2, 3, small); });
        const std::vector<std::int64_t> middle(
            expected.ids.begin() + std::min<std::size_t>(2, expected.ids.size()),
            expected.ids.begin() + std::min<std::size_t>(5, expected.ids.size()));
        EXPECT_EQ(window->page, middle) << context;
      }
    }
  }
}

// The orders a large folder's page walks have an index that gives them without sorting the
// library; the others are left to the listing index.
TEST(FolderPages, LargeFoldersWalkTheIndexOfTheirOrder) {
  test::ListingLibrary library;
  using K = SortKeyKind;
  struct Case {
    std::vector<SortKey> order;
    bool walked;
  };
  const std::vector<Case> cases = {
      {{{K::Artist}, {K::Title}}, true},
      {{{K::Title}, {K::Id}}, true},
      {{{K::Title, true}, {K::Id, true}}, true},
      {{{K::Artist, true}, {K::Id, true}}, true},
      {{{K::Album}, {K::Id}}, true},
      {{{K::Duration, true}, {K::Id, true}}, true},
      {{{K::Duration}, {K::Id}}, true},
      {{{K::Status}, {K::Id}}, true},
      {{{K::Status, true}, {K::Id, true}}, true},
      {{{K::Status}, {K::Title}, {K::Id}}, false},
      {{{K::Title}, {K::Album}, {K::Id}}, false},
      {{{K::Title}, {K::Id, true}}, false},
  };
  for (const Case& c : cases) {
    const FilterPlan plan{.folder = "/", .order = c.order};
    EXPECT_EQ(order_has_index(plan), c.walked) << folder_walk_statement(plan);
    if (!c.walked) continue;
    const std::string text = with_library_connection([&](SqliteDb& db) {
      Statement explain = db.prepare("EXPLAIN QUERY PLAN " + folder_walk_statement(plan));
      std::string lines;
      while (explain.step()) lines += explain.column_text(3) + "\n";
      return lines;
    });
    EXPECT_NE(text.find("INDEX idx_songs_"), std::string::npos) << text;
    EXPECT_EQ(text.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << text;
  }
}

// A folder asked for at once after the start set the index building: answered on a reader
// while the build runs, or by the index once built, it is the statements' listing.
TEST(FolderPages, AnsweredWhileTheStartBuildsTheIndex) {
  test::ListingLibrary library;
  std::vector<Song> songs;
  for (int i = 0; i < 6000; ++i) {
    Song song = test::make_song((i % 3 == 0 ? "/b/" : "/a/") + std::to_string(i) + ".mp3",
                                "t" + std::to_string(i % 17), "A" + std::to_string(i % 7));
    song.is_analyzed = i % 2 == 0;
    songs.push_back(std::move(song));
  }
  library.add(songs);
  library.queue(songs[3].file_hash, "queued");
  for (const char* folder : {"/a/", "/b/", "/", "/b/3"}) {
    install_library_connection(open_library_db(library.dir() / "songs.db"));
    build_listing_index_in_background();
    const LoadSongsParams params{.filters = {.folder = folder}, .take = 25};
    const SongsStore listing = load_song_listing(params);
    wait_for_listing_builds();
    EXPECT_EQ(listing, test::listing_by_statement(params)) << folder;
  }
}

}  // namespace
}  // namespace quill::core
