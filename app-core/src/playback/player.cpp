/*
 * Maps a player and its colour to and from JSON. One table serves both writing and reading, so the
 * keys of the two directions cannot drift apart.
 */
#include "playback/player.hpp"

#include "json/record.hpp"

namespace quill::core {

PlayerColor decode_player_color(json::Decoder& d) {
  return json::read_unit_enum<PlayerColor>(d, kPlayerColorNames);
}

namespace {

using P = json::Presence;

// The color stays last: the array form may leave out its final value, which then keeps the
// struct's Rose.
constexpr auto kPlayer =
    json::record("PlaybackPlayer",  //
                 json::field("id", P::Required, &PlaybackPlayer::id),
                 json::field("profile", P::Optional, &PlaybackPlayer::profile),
                 json::field("microphoneId", P::Required, &PlaybackPlayer::microphone_id),
                 json::field("color", P::Defaulted, &PlaybackPlayer::color,
                             json::codec::unit_enum<PlayerColor>(kPlayerColorNames)));

}  // namespace

void encode_playback_player(json::Encoder& e, const PlaybackPlayer& player) {
  kPlayer.write(e, player);
}

PlaybackPlayer decode_playback_player(json::Decoder& d) {
  return kPlayer.read(d);
}

}  // namespace quill::core
