/*
 * Checks how a player and its colour are read from JSON and written back. Reading goes through two
 * decoders, one over a parsed value and one straight over the text, and valid input has to give
 * the same record from both. Writing likewise has two routes, which differ in key order. The
 * refusal tables compare complete error messages, so a change of wording or of the list of
 * variants fails here.
 */
#include "playback/player.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "support/error_of.hpp"

namespace quill::core {
namespace {

using test::error_of;

PlayerColor color_from_value(const std::string& text) {
  return json::decode_value(json::parse(text), decode_player_color);
}

TEST(PlayerColor, ReadsNameOrSingleKeyObject) {
  struct Case {
    std::string text;
    PlayerColor expected;
  };
  // A colour may be a bare name or an object whose single key is the name and whose value is null.
  const std::vector<Case> cases = {
      {R"("rose")", PlayerColor::Rose},       {R"({"rose":null})", PlayerColor::Rose},
      {R"("fuchsia")", PlayerColor::Fuchsia}, {R"("amber")", PlayerColor::Amber},
      {R"("emerald")", PlayerColor::Emerald}, {R"({"emerald":null})", PlayerColor::Emerald},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(color_from_value(c.text), c.expected) << c.text;
    EXPECT_EQ(json::decode_text(c.text, decode_player_color), c.expected) << c.text;
  }
}

TEST(PlayerColor, RefusalsFromValue) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Names match by exact case, so "Emerald" is as unknown as "violet".
  const std::vector<Case> cases = {
      {R"("Emerald")",
       "unknown variant `Emerald`, expected one of `rose`, `fuchsia`, `amber`, `emerald`"},
      {R"("violet")",
       "unknown variant `violet`, expected one of `rose`, `fuchsia`, `amber`, `emerald`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { color_from_value(c.text); }), c.message) << c.text;
  }
}

TEST(PlaybackPlayer, WritesAllFourKeys) {
  // Profile and colour are left to their defaults, which are written as null and rose.
  const PlaybackPlayer guest{.id = "p1", .microphone_id = "mic-a"};
  const PlaybackPlayer named{"p2", "Ann", "mic-b", PlayerColor::Emerald};
  // The returned lambda holds the player by reference, so the player must outlive the encoding;
  // both are locals of this test.
  auto write = [](const PlaybackPlayer& p) {
    return [&p](json::Encoder& e) { encode_playback_player(e, p); };
  };
  // Encoding straight to text keeps the order in which the encoder emits the keys: id, profile,
  // microphoneId, color.
  EXPECT_EQ(json::encode_text(write(guest)),
            R"({"id":"p1","profile":null,"microphoneId":"mic-a","color":"rose"})");
  EXPECT_EQ(json::encode_text(write(named), json::Layout::Pretty),
            "{\n  \"id\": \"p2\",\n  \"profile\": \"Ann\",\n  \"microphoneId\": \"mic-b\",\n"
            "  \"color\": \"emerald\"\n}");
  // Going through a value sorts the keys by bytes instead, so color comes first.
  EXPECT_EQ(json::to_text(json::encode_value(write(named))),
            R"({"color":"emerald","id":"p2","microphoneId":"mic-b","profile":"Ann"})");
}

TEST(PlaybackPlayer, Reads) {
  struct Case {
    std::string text;
    PlaybackPlayer expected;
  };
  // Covers reordered keys, an ignored unknown key "x" and the array form, whose order is id,
  // profile, microphoneId, color. The colour may be missing at the end, so three elements are
  // enough.
  const std::vector<Case> cases = {
      {R"({"id":"a","microphoneId":"m"})", {"a", std::nullopt, "m", PlayerColor::Rose}},
      {R"({"microphoneId":"m","color":{"amber":null},"id":"a","profile":null,"x":[1]})",
       {"a", std::nullopt, "m", PlayerColor::Amber}},
      {R"({"id":"a","profile":"Bo","microphoneId":"m","color":"fuchsia"})",
       {"a", "Bo", "m", PlayerColor::Fuchsia}},
      {R"(["a",null,"m"])", {"a", std::nullopt, "m", PlayerColor::Rose}},
      {R"(["a","Bo","m","emerald"])", {"a", "Bo", "m", PlayerColor::Emerald}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::decode_value(json::parse(c.text), decode_playback_player), c.expected)
        << c.text;
    EXPECT_EQ(json::decode_text(c.text, decode_playback_player), c.expected) << c.text;
  }
  // Written back, an absent colour is rose and an absent profile null.
  const PlaybackPlayer read =
      json::decode_text(R"({"id":"a","microphoneId":"m"})", decode_playback_player);
  EXPECT_EQ(json::encode_text([&](json::Encoder& e) { encode_playback_player(e, read); }),
            R"({"id":"a","profile":null,"microphoneId":"m","color":"rose"})");
}

TEST(PlaybackPlayer, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A colour may be absent but not null. The array of two is refused since it ends before
  // microphoneId, and the message names the full count of four although three would do.
  const std::vector<Case> cases = {
      {R"({"id":"a"})", "missing field `microphoneId`"},
      {R"({"microphoneId":"m"})", "missing field `id`"},
      {R"({"id":"a","microphoneId":"m","color":"Rose"})",
       "unknown variant `Rose`, expected one of `rose`, `fuchsia`, `amber`, `emerald`"},
      {R"({"id":"a","microphoneId":"m","color":null})",
       "invalid type: null, expected string or map"},
      {R"(["a","m"])", "invalid length 2, expected struct PlaybackPlayer with 4 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct PlaybackPlayer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { json::decode_value(json::parse(c.text), decode_playback_player); }),
              c.message)
        << c.text;
  }
}

}  // namespace
}  // namespace quill::core
