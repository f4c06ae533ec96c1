/*
 * Tests the JSON forms of a sort key, a list of keys and the stored sort setting. A key is written
 * as an object but is also read from a two-element array, which makes the setting ambiguous at
 * first sight: an outer array may be one key or a list. Both the value decoder and the text
 * decoder are checked on that choice.
 */
#include "song/song_sort.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "song/song_fixtures.hpp"

namespace quill::core {
namespace {

using test::error_text;

// A setting that fits neither form gets this general message; the reason the single key or the
// list was refused is not passed on.
constexpr const char* kNoVariant =
    "data did not match any variant of untagged enum PersistedSongSort";

TEST(SongSortEncode, EveryKeyRoundTrips) {
  EXPECT_EQ(json::to_text(song_sort_to_value({SongSortColumn::Status, SortDirection::Ascending})),
            R"({"column":"status","direction":"ascending"})");
  // The casts rely on the enumerators running from 0 without gaps, five columns and two
  // directions, ten keys in all. A new column is not covered until the bound is raised.
  for (int c = 0; c < 5; ++c) {
    for (int d = 0; d < 2; ++d) {
      const SongSort sort{static_cast<SongSortColumn>(c), static_cast<SortDirection>(d)};
      const std::string text =
          json::encode_text([&](json::Encoder& out) { encode_song_sort(out, sort); });
      EXPECT_EQ(text, json::to_text(song_sort_to_value(sort)));
      EXPECT_EQ(song_sort_from_content(json::parse(text)), sort) << text;
    }
  }
  const SongSortList list = {{SongSortColumn::Artist, SortDirection::Descending}};
  EXPECT_EQ(json::encode_text([&](json::Encoder& out) { encode_song_sort_list(out, list); }),
            R"([{"column":"artist","direction":"descending"}])");
}

// Both outcomes fit in one string because a decoded key, such as album/ascending, cannot be
// mistaken for an error message.
struct SortCase {
  const char* input;
  const char* result;  // the decoded key as "column/direction", or the error message
  friend void PrintTo(const SortCase& c, std::ostream* os) { *os << c.input; }
};

std::string describe(const SongSort& sort) {
  return std::string(song_sort_column_name(sort.column)) + "/" +
         std::string(sort_direction_name(sort.direction));
}

class SongSortDecode : public testing::TestWithParam<SortCase> {};

TEST_P(SongSortDecode, FromContent) {
  const SortCase& c = GetParam();
  std::string result;
  const std::string error =
      error_text([&] { result = describe(song_sort_from_content(json::parse(c.input))); });
  // If decoding throws, the assignment never happens and result stays empty, so the error text is
  // compared instead.
  EXPECT_EQ(result.empty() ? error : result, c.result);
}

// A column may also be written as an object with one null member, the long form of a plain name.
// Unknown keys such as x are skipped, while names are case-sensitive and both members are
// required.
INSTANTIATE_TEST_SUITE_P(
    Table, SongSortDecode,
    testing::Values(
        SortCase{R"({"column":"album","direction":"ascending","x":1})", "album/ascending"},
        SortCase{R"({"direction":"descending","column":"title"})", "title/descending"},
        SortCase{R"(["duration","descending"])", "duration/descending"},
        SortCase{R"({"column":{"duration":null},"direction":"descending"})", "duration/descending"},
        SortCase{R"({"column":"Title","direction":"ascending"})",
                 "unknown variant `Title`, expected one of `title`, `artist`, `album`, "
                 "`duration`, `status`"},
        SortCase{R"({"column":"title","direction":"Ascending"})",
                 "unknown variant `Ascending`, expected `ascending` or `descending`"},
        SortCase{R"({"direction":"ascending"})", "missing field `column`"},
        SortCase{R"({"column":"album"})", "missing field `direction`"},
        SortCase{R"(["title"])", "invalid length 1, expected struct SongSort with 2 elements"},
        SortCase{"null", "invalid type: null, expected struct SongSort"}));

TEST(SongSortDecode, ColumnLookupAndLists) {
  EXPECT_EQ(song_sort_column_from_str("status"), SongSortColumn::Status);
  EXPECT_EQ(error_text([] { song_sort_column_from_str("Status"); }),
            "unknown variant `Status`, expected one of `title`, `artist`, `album`, `duration`, "
            "`status`");
  EXPECT_EQ(song_sort_list_from_array(json::parse("[]")), SongSortList{});
  // The bad direction sits inside a list element, and its own message comes through without
  // mention of the list.
  EXPECT_EQ(error_text([] { song_sort_list_from_array(json::parse(R"([["title","up"]])")); }),
            "unknown variant `up`, expected `ascending` or `descending`");
}

// The stored setting: one key or a list, tried in that order.
TEST(PersistedSongSort, SingleKeyThenList) {
  const SongSort title_desc{SongSortColumn::Title, SortDirection::Descending};
  struct Case {
    const char* input;
    std::optional<SongSortList> expected;
  };
  // The first row is an array of two strings and is one key, not two. The second fails as a key
  // because it has a single element, and is then read as a list. An empty array is a set but empty
  // list, while null means no setting at all.
  const Case accepted[] = {
      {R"(["title","descending"])", SongSortList{title_desc}},
      {R"([["title","descending"]])", SongSortList{title_desc}},
      {R"({"column":"album","direction":"ascending"})",
       SongSortList{{SongSortColumn::Album, SortDirection::Ascending}}},
      {R"([{"column":"album","direction":"ascending"},)"
       R"({"column":"title","direction":"descending"}])",
       SongSortList{{SongSortColumn::Album, SortDirection::Ascending}, title_desc}},
      {"[]", SongSortList{}},
      {"null", std::nullopt},
  };
  for (const Case& c : accepted) {
    EXPECT_EQ(persisted_song_sort_from_value(json::parse(c.input)), c.expected) << c.input;
    EXPECT_EQ(json::decode_text(c.input, decode_persisted_song_sort), c.expected) << c.input;
  }
  for (const char* input :
       {R"({"column":"title"})", R"("title")", "5", R"([{"column":"title","direction":"up"}])"}) {
    EXPECT_EQ(error_text([&] { persisted_song_sort_from_value(json::parse(input)); }), kNoVariant)
        << input;
  }
  // The blank and the seven characters of the quoted word end at column 8, the position reported
  // after the whole value has been read.
  EXPECT_EQ(error_text([] { json::decode_text(R"( "title")", decode_persisted_song_sort); }),
            std::string(kNoVariant) + " at line 1 column 8");
}

}  // namespace
}  // namespace quill::core
