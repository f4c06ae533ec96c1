/*
 * Tests turning a song origin into JSON and back along two routes, streamed text and an in-memory
 * value tree. Tables of origins and inputs run through both, which holds the two routes to the
 * same data and, for bad input, the same message. The last tests cover looking up a kind by name
 * and the hash that identifies a remote item.
 */
#include "song/song_origin.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "song/song_fixtures.hpp"

namespace quill::core {
namespace {

using test::error_message;
using test::error_text;

SongOrigin from_text(std::string_view text) {
  return json::decode_text(text, decode_song_origin);
}

// The writer must append: the string starts with the seven characters "prefix:", and cutting seven
// off leaves the origin alone. A writer that cleared the string first would lose the start of its
// own JSON here and fail the comparison.
std::string compact(const SongOrigin& origin) {
  std::string out = "prefix:";
  write_song_origin_json(origin, out);
  return out.substr(7);
}

TEST(SongOriginEncode, CompactAndValueForms) {
  struct Case {
    SongOrigin origin;
    std::string compact;
    std::string value;
  };
  // Text puts the tag first, while the value tree prints its keys sorted, so Jellyfin starts with
  // kind in one and container in the other. Unset optional members are written as null, and an
  // empty item_id stays an empty string.
  const Case cases[] = {
      {SongOrigin::LocalFile{}, R"({"kind":"local_file"})", R"({"kind":"local_file"})"},
      {SongOrigin::Jellyfin{.item_id = "abc", .container = "flac"},
       R"({"kind":"jellyfin","item_id":"abc","container":"flac","cover_tag":null})",
       R"({"container":"flac","cover_tag":null,"item_id":"abc","kind":"jellyfin"})"},
      {SongOrigin::Navidrome{.item_id = "", .cover_tag = "al-1"},
       R"({"kind":"navidrome","item_id":"","container":null,"cover_tag":"al-1"})",
       R"({"container":null,"cover_tag":"al-1","item_id":"","kind":"navidrome"})"},
      {SongOrigin::Plex{.item_id = "1", .part_key = "/p", .container = "mp3", .cover_tag = "/t"},
       R"({"kind":"plex","item_id":"1","part_key":"/p","container":"mp3","cover_tag":"/t"})",
       R"({"container":"mp3","cover_tag":"/t","item_id":"1","kind":"plex","part_key":"/p"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(c.origin), c.compact);
    EXPECT_EQ(json::to_text(song_origin_to_value(c.origin)), c.value);
    EXPECT_EQ(from_text(c.compact), c.origin);
    EXPECT_EQ(song_origin_from_content(song_origin_to_value(c.origin)), c.origin);
  }
}

struct AcceptCase {
  const char* input;
  SongOrigin expected;
};

TEST(SongOriginDecode, AcceptedForms) {
  // A local file has no members, so item_id 7 is ignored rather than rejected for its type. In the
  // array form members follow the tag by position: in the plex row null is the container and t the
  // cover tag.
  const AcceptCase cases[] = {
      {R"({"item_id":"i","kind":"jellyfin"})", SongOrigin::Jellyfin{.item_id = "i"}},
      {R"({"kind":"navidrome","item_id":"s","container":null,"title":"x"})",
       SongOrigin::Navidrome{.item_id = "s"}},
      {R"({"kind":"local_file","item_id":7,"container":[1],"other":{}})", SongOrigin::LocalFile{}},
      {R"(["local_file"])", SongOrigin::LocalFile{}},
      {R"(["jellyfin","x"])", SongOrigin::Jellyfin{.item_id = "x"}},
      {R"(["plex","k","/p",null,"t"])",
       SongOrigin::Plex{.item_id = "k", .part_key = "/p", .cover_tag = "t"}},
  };
  for (const AcceptCase& c : cases) {
    EXPECT_EQ(from_text(c.input), c.expected) << c.input;
    EXPECT_EQ(song_origin_from_content(json::parse(c.input)), c.expected) << c.input;
  }
}

struct OriginErrorCase {
  const char* input;
  const char* message;
  // GoogleTest finds PrintTo by argument lookup and names a failing parameter by its JSON input
  // instead of dumping raw bytes.
  friend void PrintTo(const OriginErrorCase& c, std::ostream* os) { *os << c.input; }
};

class SongOriginErrors : public testing::TestWithParam<OriginErrorCase> {};

TEST_P(SongOriginErrors, BothDecoders) {
  const OriginErrorCase& c = GetParam();
  // The text decoder can add a position to its error, so only the bare message is compared. The
  // value decoder has no text to point into, and its full error must equal the message.
  EXPECT_EQ(error_message([&] { from_text(c.input); }), c.message);
  EXPECT_EQ(error_text([&] { song_origin_from_content(json::parse(c.input)); }), c.message);
}

// Lengths in the array form leave out the tag: navidrome with s, null, null and 5 is reported as 4
// elements against 3. Names are matched with case, so Kind counts as a missing kind.
INSTANTIATE_TEST_SUITE_P(
    Table, SongOriginErrors,
    testing::Values(
        OriginErrorCase{
            R"({"kind":"Plex","item_id":"1"})",
            "unknown variant `Plex`, expected one of `local_file`, `jellyfin`, `navidrome`, "
            "`plex`"},
        OriginErrorCase{R"({"Kind":"plex"})", "missing field `kind`"},
        OriginErrorCase{R"({"kind":"plex"})", "missing field `item_id`"},
        OriginErrorCase{R"({"kind":"plex","item_id":"1"})", "missing field `part_key`"},
        OriginErrorCase{R"({"kind":"jellyfin","item_id":null})",
                        "invalid type: null, expected a string"},
        OriginErrorCase{R"({"kind":"navidrome","item_id":"s","cover_tag":false})",
                        "invalid type: boolean `false`, expected a string"},
        OriginErrorCase{R"(["local_file",null])",
                        "invalid length 1, expected 0 elements in sequence"},
        OriginErrorCase{R"(["navidrome","s",null,null,5])",
                        "invalid length 4, expected 3 elements in sequence"},
        OriginErrorCase{
            R"(["plex","x"])",
            "invalid length 1, expected struct variant SongOrigin::Plex with 4 elements"},
        OriginErrorCase{"null", "invalid type: null, expected internally tagged enum SongOrigin"}));

TEST(SongOriginKind, NamesAndLookup) {
  EXPECT_EQ(song_origin_kind_from_str("local_file"), 0u);
  EXPECT_EQ(song_origin_kind_from_str("jellyfin"), 1u);
  EXPECT_EQ(song_origin_kind_from_str("navidrome"), 2u);
  EXPECT_EQ(song_origin_kind_from_str("plex"), 3u);
  EXPECT_EQ(error_text([] { song_origin_kind_from_str("PLEX"); }),
            "unknown variant `PLEX`, expected one of `local_file`, `jellyfin`, `navidrome`, "
            "`plex`");
  EXPECT_EQ(SongOrigin{}.kind(), SongOriginKind::LocalFile);
  EXPECT_FALSE(SongOrigin{}.is_remote());
  const SongOrigin plex = SongOrigin::Plex{.item_id = "1", .part_key = "/p"};
  EXPECT_TRUE(plex.is_remote());
  ASSERT_NE(plex.as<SongOrigin::Plex>(), nullptr);
  EXPECT_EQ(plex.as<SongOrigin::Jellyfin>(), nullptr);
}

// Known answers from b3sum: the same item gets the same key on every sync.
TEST(RemoteFileHash, FirstHalfOfTheDigestOfKindAndItemId) {
  // These 32 hex digits are 16 of the 32 bytes in a BLAKE3 digest. Changing what is hashed would
  // give known remote songs new keys.
  EXPECT_EQ(remote_file_hash(SongOriginKind::Plex, "123"), "634598c2ff29da64cf57f5e224a1235b");
  EXPECT_EQ(remote_file_hash(SongOriginKind::Jellyfin, "abc"), "7cbd4b8f145eb693f2217bb145fd0573");
}

}  // namespace
}  // namespace quill::core
