/*
 * Feeds JSON text to the readers of Plex responses and compares the records they return, or the
 * whole text of the error they throw. Accepted input is checked first: skipped keys, defaults for
 * what is absent, and the two spellings some resource keys may have. Refused input goes through
 * failure(), which turns a json::Error into its message so that a table of cases can be compared
 * as plain strings. The readers are called directly on literals, so no server or data folder is
 * involved.
 */
#include "source/plex/plex_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/error.hpp"

namespace quill::core {
namespace {

// The reader's whole message, position included: the forms of the messages are fixed.
template <class Fn>
std::string failure(Fn&& read) {
  // A read that succeeds gives "(no error)", which matches none of the expected messages, so a
  // refusal that stops happening fails its case. Exceptions of other types pass through and fail
  // the test.
  try {
    read();
  } catch (const json::Error& error) {
    return error.what();
  }
  return "(no error)";
}

// size is 2 while the array holds three entries: the entries come from the array and total_size
// from totalSize alone. The third entry is itself an array, read by position: its first value
// becomes rating_key and its third title, and it may stop before the remaining fields.
TEST(PlexRecords, ReadsAPageOfItemsSkippingUnknownKeys) {
  const MetadataEnvelope page = read_metadata_envelope(R"({"MediaContainer": {
    "size": 2, "totalSize": 450, "Hub": [{"x": [1, {"y": null}]}],
    "Metadata": [
      {"ratingKey": "12", "key": "/library/metadata/12", "title": "Song", "parentTitle": "LP",
       "grandparentTitle": "Band", "originalTitle": "Guest", "duration": 215000,
       "type": "track", "thumb": "/library/metadata/12/thumb/17", "index": 3,
       "Media": [{"container": "flac", "bitrate": 900,
                  "Part": [{"key": "/library/parts/5/file.flac", "container": "flac"}]}]},
      {"title": "No key", "Media": [{"id": 1}]},
      ["34", null, "Clip"]
    ]}}
  )");
  const MetadataContainer& c = page.media_container;
  EXPECT_EQ(c.total_size, 450u);
  ASSERT_EQ(c.metadata.size(), 3u);
  const PlexMetadata& first = c.metadata[0];
  EXPECT_EQ(first.rating_key, "12");
  EXPECT_EQ(first.grandparent_title, "Band");
  EXPECT_EQ(first.duration, 215000u);
  ASSERT_EQ(first.media.size(), 1u);
  EXPECT_EQ(first.media[0].part, (std::vector<PlexPart>{{"/library/parts/5/file.flac", "flac"}}));
  EXPECT_EQ(c.metadata[1].rating_key, "");
  ASSERT_EQ(c.metadata[1].media.size(), 1u);
  EXPECT_TRUE(c.metadata[1].media[0].part.empty());
  EXPECT_EQ(c.metadata[2].rating_key, "34");
  EXPECT_EQ(c.metadata[2].title, "Clip");

  EXPECT_EQ(read_metadata_envelope(R"({"MediaContainer": {}})"), MetadataEnvelope{});
  // A null totalSize counts as absent, and blanks or newlines after the document are accepted,
  // unlike a second document, which is refused in the table of errors below.
  EXPECT_EQ(read_metadata_envelope(R"({"MediaContainer": {"totalSize": null}} )"
                                   "\n\n"),
            MetadataEnvelope{});
}

TEST(PlexRecords, ReadsResourcesUnderEitherSpellingOfTheirFirstKeys) {
  const auto lower = read_account_resources(
      R"([{"name": "Den", "product": "Plex Media Server", "clientIdentifier": "c1",
           "accessToken": "t", "owned": true,
           "connections": [{"uri": "https://a:32400", "protocol": "https", "local": true,
                            "relay": false, "address": "10.0.0.2"}]}])");
  // Omits relay and address, yet must equal the first: relay defaults to false, and address is
  // skipped as an unknown key.
  const auto upper = read_account_resources(
      R"([{"Name": "Den", "Product": "Plex Media Server", "ClientIdentifier": "c1",
           "AccessToken": "t", "owned": true,
           "connections": [{"uri": "https://a:32400", "protocol": "https", "local": true}]}])");
  EXPECT_EQ(lower, upper);
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower[0].connections.size(), 1u);

  // Capitalised forms of the other keys are not recognised.
  const auto other = read_account_resources(R"([{"Owned": true, "Connections": [{}]}])");
  EXPECT_FALSE(other[0].owned);
  EXPECT_TRUE(other[0].connections.empty());
  EXPECT_TRUE(read_account_resources("[]").empty());

  // A missing id reads as 0 and a null authToken as not set; it is plex_begin_pin that later
  // refuses a zero id.
  const AccountPin pin = read_account_pin(R"({"code": "ABCD", "authToken": null})");
  EXPECT_EQ(pin, (AccountPin{.id = 0, .code = "ABCD"}));
  EXPECT_EQ(read_account_user(R"({"title": "Ann"})").title, "Ann");
  EXPECT_EQ(read_identity_envelope(R"({"MediaContainer": {"machineIdentifier": "m"}})")
                .media_container.machine_identifier,
            "m");
  EXPECT_EQ(read_section_envelope(R"({"MediaContainer": {"Directory": [{"key": "3"}]}})")
                .media_container.directory,
            (std::vector<PlexDirectory>{{"3", std::nullopt, ""}}));
}

TEST(PlexRecords, RefusalsNameTheFaultAndItsPlace) {
  struct Case {
    std::function<void()> read;
    std::string message;
  };
  // The text is copied into the returned closure, since the read runs later in the loop, after the
  // argument is gone.
  const auto items = [](std::string text) { return [text] { read_metadata_envelope(text); }; };
  // The column is that of the last character consumed when the fault shows. In the second case
  // null fills columns 33 to 36, hence 36; where name is doubled, the second key ends at column
  // 21, so the fault is raised at the key and not at its value. Column 0 means nothing was
  // consumed. A null first authToken still counts as seen, so the second one is a duplicate.
  const Case cases[] = {
      {items("{}"), "missing field `MediaContainer` at line 1 column 2"},
      {items(R"({"MediaContainer": {"Metadata": null}})"),
       "invalid type: null, expected a sequence at line 1 column 36"},
      {items(R"({"MediaContainer": {"Metadata": [{"ratingKey": 12345}]}})"),
       "invalid type: integer `12345`, expected a string at line 1 column 52"},
      {items(R"({"MediaContainer": {"Metadata": [{"duration": 1.5}]}})"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 49"},
      {items(R"({"MediaContainer": {"Metadata": [{"duration": "215"}]}})"),
       "invalid type: string \"215\", expected u64 at line 1 column 51"},
      {items(R"({"MediaContainer": {"Metadata": [{"duration": -1}]}})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 48"},
      {items(R"({"MediaContainer": {"Metadata": [null]}})"),
       "invalid type: null, expected struct PlexMetadata at line 1 column 37"},
      {items(R"({"MediaContainer": {"Metadata": [{"Media": [{"Part": [{"key": null}]}]}]}})"),
       "invalid type: null, expected a string at line 1 column 66"},
      {items("[]"),
       "invalid length 0, expected struct MetadataEnvelope with 1 element at line 1 "
       "column 2"},
      {items(R"({"MediaContainer": {}} {"MediaContainer": {}})"),
       "trailing characters at line 1 column 24"},
      {[] { read_section_envelope("[]"); },
       "invalid length 0, expected struct SectionEnvelope with 1 element at line 1 column 2"},
      {[] { read_identity_envelope(R"("x")"); },
       "invalid type: string \"x\", expected struct IdentityEnvelope at line 1 column 3"},
      {[] { read_account_resources(R"([{"name": "a", "Name": "b"}])"); },
       "duplicate field `name` at line 1 column 21"},
      {[] { read_account_resources(R"([{"Name": "a", "Name": "b"}])"); },
       "duplicate field `name` at line 1 column 21"},
      {[] { read_account_resources(R"([{"owned": null}])"); },
       "invalid type: null, expected a boolean at line 1 column 15"},
      {[] { read_account_resources(R"({"name": "a"})"); },
       "invalid type: map, expected a sequence at line 1 column 0"},
      {[] { read_account_pin(R"({"authToken": null, "authToken": "t"})"); },
       "duplicate field `authToken` at line 1 column 31"},
      {[] { read_account_user(""); }, "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.read), c.message);
}

}  // namespace
}  // namespace quill::core
