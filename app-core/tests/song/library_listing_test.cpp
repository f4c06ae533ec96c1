/*
 * Pins the JSON forms of the library listing: the summary, the menu entries and the song store.
 * Output is compared as exact text, so key order, escaping and omitted fields are part of what is
 * fixed. Some types are written by more than one route, directly as text and through a JSON value,
 * and the tests hold the routes to the forms expected of each. The store is also read back from
 * object and array forms, with error texts that include the position.
 */
#include "song/library_listing.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "json/writer.hpp"
#include "song/song_fixtures.hpp"

namespace quill::core {
namespace {

using test::error_text;
using test::full_song;
using test::plain_song;

// The two routes differ in key order: the direct text keeps the order of the fields in the struct,
// while the value form sorts the keys by name. Swapping one for the other changes the bytes sent
// even though the data is equal.
TEST(SongsMeta, CompactTextAndValue) {
  const SongsMeta meta{.count = 10,
                       .folder = "Music",
                       .processed_count = 7,
                       .songs_count = 6,
                       .videos_count = 1,
                       .analyzed_count = 3,
                       .scanning = true,
                       .unreadable_count = 2};
  EXPECT_EQ(songs_meta_to_json(meta),
            R"({"count":10,"folder":"Music","processed_count":7,"songs_count":6,)"
            R"("videos_count":1,"analyzed_count":3,"scanning":true,"unreadable_count":2})");
  EXPECT_EQ(json::to_text(songs_meta_to_value(meta)),
            R"({"analyzed_count":3,"count":10,"folder":"Music","processed_count":7,)"
            R"("scanning":true,"songs_count":6,"unreadable_count":2,"videos_count":1})");
  // Quote and backslash in the folder name must be escaped by the direct writer too. Fields that
  // are not set appear as 0 or false and are not left out.
  EXPECT_EQ(songs_meta_to_json(SongsMeta{.folder = "a\"b\\"}),
            R"({"count":0,"folder":"a\"b\\","processed_count":0,"songs_count":0,)"
            R"("videos_count":0,"analyzed_count":0,"scanning":false,"unreadable_count":0})");
}

TEST(LibraryMenuItems, DepthOnlyWhenPresent) {
  // The literal is split after `\x1f` because `B` is a hex digit and would be taken into the
  // escape.
  const LibraryMenuItems items{
      .hot = {{.value = "all", .label = "All", .analysed_count = 1, .count = 2}},
      .albums = {{.value = "A\x1f"
                           "B",
                  .label = "B \xe2\x80\x94 A",
                  .queued_count = 3,
                  .analysing_count = 4}},
      .folders = {{.value = "f", .label = "F", .depth = 0}},
  };
  EXPECT_EQ(json::to_text(library_menu_items_to_value(items)),
            R"({"albums":[{"analysedCount":0,"analysingCount":4,"count":0,"label":"B )"
            "\xe2\x80\x94"
            R"( A","queuedCount":3,"value":"A\u001fB"}],"artists":[],)"
            R"("folders":[{"analysedCount":0,"analysingCount":0,"count":0,"depth":0,"label":"F",)"
            R"("queuedCount":0,"value":"f"}],)"
            R"("hot":[{"analysedCount":1,"analysingCount":0,"count":2,"label":"All",)"
            R"("queuedCount":0,"value":"all"}],"no_metadata":[],"playlists":[]})");
  EXPECT_EQ(json::encode_text([&](json::Encoder& out) {
              encode_library_menu_item(out, LibraryMenuItem{.value = "v", .label = "l"});
            }),
            R"({"analysedCount":0,"analysingCount":0,"count":0,"label":"l","queuedCount":0,)"
            R"("value":"v"})");
}

// The menu's text is written ahead: each entry, from the item or from its escaped parts, is the
// text the JSON layer writes for the entry's value.
TEST(LibraryMenuItems, EntryTextIsTheTextOfItsValue) {
  // The rows cover escapes, empty strings, and depth absent, zero and set. The counts 9, 5, 3 and
  // 4 all differ, so two swapped ones show. The large count is above 2^53 and would be rounded on
  // a way through a double.
  const LibraryMenuItem items[] = {
      {.value = "all", .label = "All", .analysed_count = 1, .count = 2},
      {.value = "A\x1f"
                "B",
       .label = "B \xe2\x80\x94 A \"q\" \\",
       .analysed_count = 5,
       .queued_count = 3,
       .analysing_count = 4,
       .count = 9},
      {.value = "/lib/a/", .label = "a\tb", .count = 18446744073709551ULL, .depth = 2},
      {.value = "", .label = "", .depth = 0},
  };
  for (const LibraryMenuItem& item : items) {
    SCOPED_TRACE(item.label);
    // The reference text goes the long way, encoder to value to text. The direct routes below must
    // give the same bytes.
    const std::string expected = json::to_text(
        json::encode_value([&](json::Encoder& out) { encode_library_menu_item(out, item); }));
    std::string text;
    // The function appends to the string it is given, so each comparison starts with an empty one.
    append_menu_item_text(text, item);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(json::encode_text([&](json::Encoder& out) { encode_library_menu_item(out, item); }),
              expected);

    // Writes the string as JSON and cuts off the outer quotes, leaving only the escaped inside:
    // a"b becomes a\"b. The cut is always possible, as even an empty string is written as two
    // quotes.
    const auto escaped = [](const std::string& s) {
      const std::string quoted = json::to_text(json::Value(s));
      return quoted.substr(1, quoted.size() - 2);
    };
    std::string from_parts;
    // The counts go in as total, analysed, queued, analysing. They share one type, so the compiler
    // does not notice a wrong order. The casts to signed keep the value, since the largest count
    // here is far below 2^63.
    append_menu_item_text(
        from_parts, escaped(item.value), escaped(item.label),
        {static_cast<std::int64_t>(item.count), static_cast<std::int64_t>(item.analysed_count),
         static_cast<std::int64_t>(item.queued_count),
         static_cast<std::int64_t>(item.analysing_count)},
        item.depth);
    EXPECT_EQ(from_parts, expected);
  }
}

TEST(SongsStore, ValueCarriesSongValues) {
  const SongsStore store{.count = 3,
                         .folder = "Music",
                         .processed = {plain_song()},
                         .processed_count = 1,
                         .analysis_busy_count = 1};
  const json::Value value = songs_store_to_value(store);
  EXPECT_EQ(value.find("count")->as_uint(), 3u);
  EXPECT_EQ(value.find("analysis_busy_count")->as_uint(), 1u);
  EXPECT_EQ(value.find("analyzed_count")->as_uint(), 0u);
  ASSERT_EQ(value.find("processed")->as_array().size(), 1u);
  // Songs inside the store have the same form as a song written alone.
  EXPECT_EQ(value.find("processed")->as_array()[0], song_to_value(plain_song()));
  EXPECT_EQ(json::to_text(songs_store_to_value(SongsStore{})),
            R"({"analysis_busy_count":0,"analyzed_count":0,"count":0,"folder":"",)"
            R"("processed":[],"processed_count":0})");

  SongsStore bad = store;
  // The broken song comes second, behind a good one, so the check has to reach past the first
  // entry. Invalid UTF-8 is reported as an error and not replaced.
  bad.processed.push_back(plain_song());
  bad.processed.back().path = "/\xff";
  EXPECT_EQ(error_text([&] { songs_store_to_value(bad); }),
            "path contains invalid UTF-8 characters");
}

TEST(SongsStore, LegacyStoreDecodes) {
  const std::string song = write_song_json(full_song());
  // The unknown key `legacy` is skipped and absent counts become 0. `processed_count` is taken as
  // given and not worked out from the list: here one song is read and the count stays 0.
  EXPECT_EQ(read_songs_store_json(R"( {"count":2,"folder":"Music","processed":[)" + song +
                                  R"(],"legacy":{"x":[1]}} )"),
            (SongsStore{.count = 2, .folder = "Music", .processed = {full_song()}}));
  EXPECT_EQ(read_songs_store_json(R"({"processed":[],"folder":"f","count":1,)"
                                  R"("processed_count":2,"analyzed_count":3,)"
                                  R"("analysis_busy_count":4})"),
            (SongsStore{.count = 1,
                        .folder = "f",
                        .processed_count = 2,
                        .analyzed_count = 3,
                        .analysis_busy_count = 4}));
  // In array form the position decides: count, folder, processed, then the three counts. Those may
  // be missing at the end, so three elements are enough.
  EXPECT_EQ(read_songs_store_json(R"([5,"f",[]])"), (SongsStore{.count = 5, .folder = "f"}));
  EXPECT_EQ(read_songs_store_json(R"([5,"f",[],1,2,3])"), (SongsStore{.count = 5,
                                                                      .folder = "f",
                                                                      .processed_count = 1,
                                                                      .analyzed_count = 2,
                                                                      .analysis_busy_count = 3}));
}

struct ListingErrorCase {
  std::string input;
  std::string message;
  // GoogleTest finds this by argument lookup and shows the JSON input of a failing row instead of
  // the raw bytes of the struct.
  friend void PrintTo(const ListingErrorCase& c, std::ostream* os) { *os << c.input; }
};

class SongsStoreErrors : public testing::TestWithParam<ListingErrorCase> {};

TEST_P(SongsStoreErrors, Message) {
  EXPECT_EQ(error_text([&] { read_songs_store_json(GetParam().input); }), GetParam().message);
}

// Columns count from 1 and point at the last character of what was refused. In the first row that
// is the closing brace, character 24, because a missing field is known only when the object ends.
// The error for a song inside the list points at that song's own brace, column 49. With several
// fields missing, `count` is named before `folder`. The short array is told to have 6 elements,
// although three are accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, SongsStoreErrors,
    testing::Values(
        ListingErrorCase{R"({"count":1,"folder":"f"})",
                         "missing field `processed` at line 1 column 24"},
        ListingErrorCase{R"({"processed":[]})", "missing field `count` at line 1 column 16"},
        ListingErrorCase{R"({"count":-1,"folder":"f","processed":[]})",
                         "invalid value: integer `-1`, expected u64 at line 1 column 11"},
        ListingErrorCase{R"({"count":1,"folder":null,"processed":[]})",
                         "invalid type: null, expected a string at line 1 column 24"},
        ListingErrorCase{R"({"count":1,"folder":"f","processed":null})",
                         "invalid type: null, expected a sequence at line 1 column 40"},
        ListingErrorCase{R"({"count":1,"folder":"f","processed":[{"path":"p"}]})",
                         "missing field `file_hash` at line 1 column 49"},
        ListingErrorCase{R"([1,"f"])",
                         "invalid length 2, expected struct SongsStore with 6 elements at line 1 "
                         "column 7"},
        ListingErrorCase{R"({"count":1,"folder":"f","processed":[]} x)",
                         "trailing characters at line 1 column 41"}));

}  // namespace
}  // namespace quill::core
