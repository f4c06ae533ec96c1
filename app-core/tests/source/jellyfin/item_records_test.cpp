/*
 * Feeds literal JSON to read_item_query_result and read_jellyfin_item and compares the records
 * that come out. Absent and unknown members are tolerated, but a value of the wrong type makes the
 * read throw, and error_of turns that exception into the text that is compared. Objects are
 * matched by exact member names and arrays by position, and both forms fill the same records. The
 * readers are called directly on strings, so no server or library takes part.
 */
#include "source/jellyfin/item_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/error.hpp"
#include "support/error_of.hpp"

namespace quill::core {
namespace {

using test::error_of;

// The page mixes a full item, a nearly bare one and an empty array. Members with no counterpart in
// the expected record, such as ServerId, Path and Genres, are passed over without an error.
TEST(ItemQueryResult, ReadsAPageOfItems) {
  const std::string body = R"({
    "Items": [
      {"Name": "Song", "ServerId": "s1", "Id": "a1b2", "RunTimeTicks": 2150000000,
       "Album": "LP", "AlbumArtist": "Band", "Artists": ["Band", "Guest"],
       "Container": "flac", "MediaType": "Audio", "Type": "Audio",
       "MediaSources": [{"Protocol": "File", "Container": "flac", "Size": 123,
                         "MediaStreams": [{"Codec": "flac"}]}],
       "ImageTags": {"Primary": "tag1", "Logo": "x"}, "Path": "/m/a.flac",
       "ProductionYear": 1999, "Genres": ["Rock"], "CollectionType": null},
      {"id": "lower", "ImageTags": {"Logo": "x"}, "Artists": []},
      []
    ],
    "TotalRecordCount": 250,
    "StartIndex": 0
  })";
  const ItemQueryResult result = read_item_query_result(body);
  EXPECT_EQ(result.total_record_count, 250);
  // Stops the test here on a wrong size, because the checks below index items 0 to 2.
  ASSERT_EQ(result.items.size(), 3u);

  JellyfinItem first;
  first.id = "a1b2";
  first.name = "Song";
  first.album = "LP";
  first.album_artist = "Band";
  first.artists = std::vector<std::string>{"Band", "Guest"};
  // This value is above 2147483647, so a signed 32-bit member could not hold it.
  first.run_time_ticks = 2150000000;
  first.container = "flac";
  first.media_type = "Audio";
  first.type = "Audio";
  first.media_sources = std::vector<JellyfinMediaSource>{{"flac"}};
  first.image_tags = ImageTags{"tag1"};
  EXPECT_EQ(result.items[0], first);

  JellyfinItem second;  // "id" is not "Id"
  // An ImageTags object with nothing but Logo is still present, just without a primary tag. The
  // empty Artists array is likewise a present, empty list and not a missing one.
  second.image_tags = ImageTags{};
  second.artists = std::vector<std::string>{};
  EXPECT_EQ(result.items[1], second);
  EXPECT_EQ(result.items[2], JellyfinItem{});
}

// Both members may be absent: the items then default to an empty list and the total to 0. The
// total is taken as sent, so it can be negative or disagree with the number of items.
TEST(ItemQueryResult, DefaultsAndCounts) {
  struct Case {
    std::string body;
    std::size_t items;
    std::int64_t total;
  };
  // Lower-case names count as unknown, so that body yields 0 and 0. The array form is positional:
  // in [[{}],7] the first element is the item list and the second the total.
  const std::vector<Case> cases = {
      {R"({"TotalRecordCount":250})", 0, 250},
      {R"({"Items":[{}]})", 1, 0},
      {R"({"TotalRecordCount":-1})", 0, -1},
      {R"({"TotalRecordCount":-9223372036854775808})", 0, INT64_MIN},
      {R"({"items":[{}],"totalRecordCount":5})", 0, 0},
      {"{}", 0, 0},
      {"[]", 0, 0},
      {R"([[{}],7])", 1, 7},
  };
  for (const auto& c : cases) {
    const ItemQueryResult r = read_item_query_result(c.body);
    EXPECT_EQ(r.items.size(), c.items) << c.body;
    EXPECT_EQ(r.total_record_count, c.total) << c.body;
  }
}

// A wrong type is not skipped or defaulted, however deep it sits. In the body with ids "a" and
// null, the good first item does not save the page.
TEST(ItemQueryResult, OneBadValueSpoilsTheAnswer) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"TotalRecordCount":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"TotalRecordCount":null})", "invalid type: null, expected i64"},
      {R"({"Items":null})", "invalid type: null, expected a sequence"},
      {R"({"Items":[{"Id":"a"},{"Id":null}]})", "invalid type: null, expected a string"},
      {R"({"Items":[{"RunTimeTicks":25.0}]})", "invalid type: floating point `25.0`, expected u64"},
      {R"({"Items":[{"Artists":["a",null]}]})", "invalid type: null, expected a string"},
      {R"({"Items":[{"MediaSources":{"Container":"mp3"}}]})",
       "invalid type: map, expected a sequence"},
      {R"({"Items":[7]})", "invalid type: integer `7`, expected struct JellyfinItem"},
      {R"({"Items":[{"ImageTags":"x"}]})", "invalid type: string \"x\", expected struct ImageTags"},
      {R"({"Items":[{"MediaSources":[1]}]})",
       "invalid type: integer `1`, expected struct JellyfinMediaSource"},
      {R"({"Items":[]} {})", "trailing characters"},
      {"null", "invalid type: null, expected struct ItemQueryResult"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { read_item_query_result(c.body); }), c.message) << c.body;
  }
}

// For optional members null reads as none, while an empty text stays an empty text. Callers
// therefore have to handle both.
TEST(JellyfinItem, OptionalMembers) {
  const JellyfinItem item = read_jellyfin_item(
      R"({"Id":"x","Name":null,"RunTimeTicks":null,"Artists":null,"ImageTags":{"Primary":""},)"
      R"("MediaSources":null,"Container":""})");
  EXPECT_EQ(item.id, "x");
  EXPECT_EQ(item.name, std::nullopt);
  EXPECT_EQ(item.run_time_ticks, std::nullopt);
  EXPECT_EQ(item.artists, std::nullopt);
  EXPECT_EQ(item.media_sources, std::nullopt);
  EXPECT_EQ(item.container, "");  // an empty text is not none
  ASSERT_TRUE(item.image_tags);
  EXPECT_EQ(item.image_tags->primary, "");

  const JellyfinItem nulls = read_jellyfin_item(R"({"ImageTags":null,"CollectionType":"music"})");
  EXPECT_EQ(nulls.image_tags, std::nullopt);
  EXPECT_EQ(nulls.collection_type, "music");
  // A null Primary leaves a present ImageTags without a tag, unlike the null ImageTags above,
  // which gives none.
  EXPECT_EQ(read_jellyfin_item(R"({"ImageTags":{"Primary":null}})").image_tags, ImageTags{});
}

// An item given as an array fills its members in a fixed order, from id to collection type, with
// nested arrays for the media sources and image tags. Reordering the members in the reader would
// break this form.
TEST(JellyfinItem, ArrayFormByPosition) {
  const JellyfinItem item = read_jellyfin_item(
      R"(["id1","Name","Album","Artist",["A"],10,"mp3","Audio","Audio",[["flac"]],["tag"],null])");
  EXPECT_EQ(item.id, "id1");
  EXPECT_EQ(item.album_artist, "Artist");
  EXPECT_EQ(item.run_time_ticks, 10u);
  EXPECT_EQ(item.media_sources, (std::vector<JellyfinMediaSource>{{"flac"}}));
  EXPECT_EQ(item.image_tags, ImageTags{"tag"});
  EXPECT_EQ(item.collection_type, std::nullopt);
  // There are twelve positions. This array has thirteen elements, and the extra one is refused
  // even though it is null.
  EXPECT_EQ(error_of([] {
              read_jellyfin_item(R"(["a",null,null,null,null,null,null,null,)"
                                 R"(null,null,null,null,null])");
            }),
            "trailing characters");
}

}  // namespace
}  // namespace quill::core
