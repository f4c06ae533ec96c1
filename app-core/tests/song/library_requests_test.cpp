/*
 * Checks how requests from outside become typed values: menu filters, the parameters for loading a
 * page of songs, and the target that names the songs a command acts on. Each test parses JSON text
 * and passes the value to the decoder through a small helper, then compares the result or the
 * error text. Every type has an object form and an array form in which position replaces the key.
 * Errors carry no line or column, since the decoders work on values that are already parsed.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "json/text_decoder.hpp"
#include "song/library_filters.hpp"
#include "song/song_fixtures.hpp"
#include "song/song_target.hpp"

namespace quill::core {
namespace {

using test::error_text;
using test::kHash;

// This helper and the two below let a decoding error pass to the caller, where `error_text` turns
// it into a string for the error tables.
LibraryMenuFilters filters(const char* text) {
  return library_menu_filters_from_value(json::parse(text));
}
LoadSongsParams params(const std::string& text) {
  return load_songs_params_from_value(json::parse(text));
}
SongTarget target(const std::string& text) {
  return song_target_from_content(json::parse(text));
}

TEST(LibraryMenuFiltersDecode, AcceptedForms) {
  EXPECT_EQ(filters("{}"), LibraryMenuFilters{});
  // An absent key and a null both mean that the filter is not set.
  EXPECT_EQ(filters(R"({"artist":null})"), LibraryMenuFilters{});
  // Keys are case-sensitive, so `Artist` is just an unknown key and is ignored like `unused`
  // below.
  EXPECT_EQ(filters(R"({"Artist":"x"})"), LibraryMenuFilters{});
  // An empty string is a filter that is set, and so differs from an absent one.
  EXPECT_EQ(filters(R"({"artist":""})"), LibraryMenuFilters{.artist = ""});
  EXPECT_EQ(filters(R"({"artist":"x","unused":{"a":1}})"), LibraryMenuFilters{.artist = "x"});
  // The search text keeps its blanks; decoding does not trim.
  EXPECT_EQ(filters(R"({"album":"A\u001fB","transcript_source":"lrc","search":"  "})"),
            (LibraryMenuFilters{.album = "A\x1f"
                                         "B",
                                .transcript_source = "lrc",
                                .search = "  "}));
  // The order is artist, album, playlist, query, status, transcript source, search, folder. The
  // last four may be missing together, so an array of four is complete. The extra parentheses keep
  // the macro from splitting the braces at their commas.
  EXPECT_EQ(filters(R"(["a","b","c","d"])"),
            (LibraryMenuFilters{.artist = "a", .album = "b", .playlist = "c", .query = "d"}));
  EXPECT_EQ(
      filters(R"([null,null,null,null,"s","t","q","f"])"),
      (LibraryMenuFilters{.status = "s", .transcript_source = "t", .search = "q", .folder = "f"}));
}

struct RequestErrorCase {
  std::string input;
  std::string message;
  // Makes a failing row show its JSON input. The struct serves all three error tables in this
  // namespace.
  friend void PrintTo(const RequestErrorCase& c, std::ostream* os) { *os << c.input; }
};

class LibraryMenuFiltersErrors : public testing::TestWithParam<RequestErrorCase> {};

TEST_P(LibraryMenuFiltersErrors, Message) {
  EXPECT_EQ(error_text([&] { filters(GetParam().input.c_str()); }), GetParam().message);
}

// Too few and too many elements give different messages. Three elements are refused because
// `query`, the fourth, is missing; nine are refused because there are only eight fields.
INSTANTIATE_TEST_SUITE_P(
    Table, LibraryMenuFiltersErrors,
    testing::Values(
        RequestErrorCase{R"({"artist":5})", "invalid type: integer `5`, expected a string"},
        RequestErrorCase{R"(["a","b","c"])",
                         "invalid length 3, expected struct LibraryMenuFilters with 8 elements"},
        RequestErrorCase{"[null,null,null,null,null,null,null,null,null]",
                         "invalid length 9, expected fewer elements in array"},
        RequestErrorCase{"null", "invalid type: null, expected struct LibraryMenuFilters"}));

TEST(LoadSongsParamsDecode, AcceptedForms) {
  EXPECT_EQ(params(R"({"filters":{},"skip":0,"take":25})"), (LoadSongsParams{.take = 25}));
  EXPECT_EQ(params(R"({"filters":{},"skip":0,"take":0})"), LoadSongsParams{});
  EXPECT_EQ(params(R"({"filters":{},"skip":0,"take":25,"page":3})"), (LoadSongsParams{.take = 25}));
  // No sort and an empty sort list are kept apart: null gives an unset optional, `[]` a list that
  // is set but has no entries.
  EXPECT_EQ(params(R"({"filters":{},"skip":0,"take":25,"sort":null})").sort, std::nullopt);
  EXPECT_EQ(params(R"({"filters":{},"skip":0,"take":25,"sort":[]})").sort, SongSortList{});
  // Array order: search, filters, sort, skip, take.
  EXPECT_EQ(params(R"([null,{},null,0,25])"), (LoadSongsParams{.take = 25}));
  // The largest 64-bit skip is passed on as it is. Whoever adds the take of 10 to it in 64 bits
  // gets 9, so the sum must not be used as an end position without a check.
  EXPECT_EQ(params(R"({"search":" q ","filters":{"artist":"A"},"sort":[["album","descending"]],)"
                   R"("skip":18446744073709551615,"take":10})"),
            (LoadSongsParams{
                .search = " q ",
                .filters = {.artist = "A"},
                .sort = SongSortList{{SongSortColumn::Album, SortDirection::Descending}},
                .skip = std::numeric_limits<std::uint64_t>::max(),
                .take = 10,
            }));
}

class LoadSongsParamsErrors : public testing::TestWithParam<RequestErrorCase> {};

TEST_P(LoadSongsParamsErrors, Message) {
  EXPECT_EQ(error_text([&] { params(GetParam().input); }), GetParam().message);
}

// `filters`, `skip` and `take` are required, and the first missing one in that order is named:
// with only `filters` given, it is `skip`. For short arrays the number matches the index of the
// missing required element, not the length. `[null,{}]` has two elements and is reported as 3, the
// index of `skip`, because `sort` at index 2 may be absent.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadSongsParamsErrors,
    testing::Values(
        RequestErrorCase{R"({"skip":0,"take":25})", "missing field `filters`"},
        RequestErrorCase{R"({"filters":{},"take":25})", "missing field `skip`"},
        RequestErrorCase{R"({"filters":{}})", "missing field `skip`"},
        RequestErrorCase{R"({"filters":{},"skip":0})", "missing field `take`"},
        RequestErrorCase{R"({"filters":{},"skip":-1,"take":25})",
                         "invalid value: integer `-1`, expected usize"},
        RequestErrorCase{R"({"filters":{},"skip":0,"take":null})",
                         "invalid type: null, expected usize"},
        RequestErrorCase{R"({"filters":{"artist":7},"skip":"x","take":1})",
                         "invalid type: integer `7`, expected a string"},
        RequestErrorCase{R"({"filters":null,"skip":0,"take":1})",
                         "invalid type: null, expected struct LibraryMenuFilters"},
        RequestErrorCase{R"({"filters":{},"skip":0,"take":1,"sort":{}})",
                         "invalid type: map, expected a sequence"},
        RequestErrorCase{R"({"filters":{},"skip":0,"take":1,"search":1})",
                         "invalid type: integer `1`, expected a string"},
        RequestErrorCase{
            R"({"filters":[null,null,null,null,null,null,null,null,null],"skip":0,"take":1})",
            "invalid length 9, expected fewer elements in array"},
        RequestErrorCase{"[null]",
                         "invalid length 1, expected struct LoadSongsParams with 5 elements"},
        RequestErrorCase{"[null,{}]",
                         "invalid length 3, expected struct LoadSongsParams with 5 elements"},
        RequestErrorCase{"[null,{},null]",
                         "invalid length 3, expected struct LoadSongsParams with 5 elements"},
        RequestErrorCase{"[null,{},null,0]",
                         "invalid length 4, expected struct LoadSongsParams with 5 elements"},
        RequestErrorCase{"7", "invalid type: integer `7`, expected struct LoadSongsParams"}));

TEST(SongTargetDecode, AcceptedForms) {
  // An empty hash list selects no songs, whereas empty filters on the next line select the whole
  // library. Mixing the two up would widen a command from nothing to everything.
  EXPECT_EQ(target(R"({"kind":"hashes","hashes":[]})"), SongTarget{SongTarget::Hashes{}});
  EXPECT_EQ(target(R"({"kind":"filter","filters":{}})"), SongTarget::whole_library());
  // `kind` may come after the other fields. Only the field that belongs to the kind is decoded, so
  // the number under `hashes` does no harm here.
  EXPECT_EQ(target(R"({"filters":{"query":"usdx"},"kind":"filter","hashes":7})"),
            SongTarget{SongTarget::Filter{{.query = "usdx"}}});
  const std::string other = "fedcba9876543210fedcba9876543210";
  // Order and duplicates are kept: the first hash is listed twice and comes out twice. Code that
  // must handle a song once has to deal with that itself.
  EXPECT_EQ(target(R"(["hashes",[")" + std::string(kHash) + R"(",")" + other + R"(",")" + kHash +
                   R"("]])"),
            (SongTarget{SongTarget::Hashes{{kHash, other, kHash}}}));
  // In array form the kind comes first and its content second. The inner filters may be an array
  // too, again with only the first four elements.
  EXPECT_EQ(target(R"(["filter",["a","b","c","d"]])"),
            (SongTarget{
                SongTarget::Filter{{.artist = "a", .album = "b", .playlist = "c", .query = "d"}}}));
}

class SongTargetErrors : public testing::TestWithParam<RequestErrorCase> {};

TEST_P(SongTargetErrors, Message) {
  EXPECT_EQ(error_text([&] { target(GetParam().input); }), GetParam().message);
}

// The kind decides which field is required, so a filter target that carries only `hashes` lacks
// `filters`. Array lengths are counted after the kind has been taken off, which is why
// `["hashes"]` has length 0. Nine filter elements get a different message here than when the
// filters are decoded alone.
INSTANTIATE_TEST_SUITE_P(
    Table, SongTargetErrors,
    testing::Values(
        RequestErrorCase{R"({"hashes":["a"]})", "missing field `kind`"},
        RequestErrorCase{R"({"kind":"all"})",
                         "unknown variant `all`, expected `hashes` or `filter`"},
        RequestErrorCase{R"({"kind":"filter","hashes":["a"]})", "missing field `filters`"},
        RequestErrorCase{R"({"kind":"hashes"})", "missing field `hashes`"},
        RequestErrorCase{R"({"kind":"hashes","hashes":null})",
                         "invalid type: null, expected a sequence"},
        RequestErrorCase{R"({"kind":"hashes","hashes":[1]})",
                         "invalid type: integer `1`, expected a string"},
        RequestErrorCase{R"({"kind":"filter","filters":null})",
                         "invalid type: null, expected struct LibraryMenuFilters"},
        RequestErrorCase{
            R"(["hashes"])",
            "invalid length 0, expected struct variant SongTarget::Hashes with 1 element"},
        RequestErrorCase{
            R"(["filter"])",
            "invalid length 0, expected struct variant SongTarget::Filter with 1 element"},
        RequestErrorCase{R"(["filter",[null,null,null,null,null,null,null,null,null]])",
                         "invalid length 9, expected 8 elements in sequence"},
        RequestErrorCase{R"(["filter",["a","b"]])",
                         "invalid length 2, expected struct LibraryMenuFilters with 8 elements"},
        RequestErrorCase{"null",
                         "invalid type: null, expected internally tagged enum SongTarget"}));

// Hashes become cache file names in the commands that take a target, so only the file hash
// form is let through.
TEST(SongTargetDecode, RefusesHashesThatAreNotFileHashes) {
  // The rows are a text that is too short, a path that climbs out of the folder, upper-case
  // digits, 31 digits, 33 digits and an empty string. Length and alphabet both have to match.
  for (const char* hash :
       {"a", "../../../../etc/passwd", "0123456789ABCDEF0123456789ABCDEF",
        "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", ""}) {
    const std::string input = std::string(R"({"kind":"hashes","hashes":[")") + hash + R"("]})";
    EXPECT_EQ(error_text([&] { target(input); }),
              "invalid value: string \"" + std::string(hash) +
                  "\", expected a file hash of 32 lower-case hex digits")
        << hash;
  }
}

}  // namespace
}  // namespace quill::core
