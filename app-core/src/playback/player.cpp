#include "playback/player.hpp"

#include "json/fields.hpp"

namespace quill::core {

std::string_view player_color_name(PlayerColor color) {
  return kPlayerColorNames[static_cast<std::size_t>(color)];
}

void encode_player_color(json::Encoder& e, PlayerColor color) {
  e.string(player_color_name(color));
}

PlayerColor decode_player_color(json::Decoder& d) {
  return json::read_unit_enum<PlayerColor>(d, kPlayerColorNames);
}

namespace {

constexpr json::Field kPlayerFields[] = {
    {"id", json::Presence::Required},
    {"profile", json::Presence::Optional},
    {"microphoneId", json::Presence::Required},
    {"color", json::Presence::Defaulted},
};

}  // namespace

void encode_playback_player(json::Encoder& e, const PlaybackPlayer& player) {
  e.begin_object();
  e.key("id");
  e.string(player.id);
  e.key("profile");
  e.optional_string(player.profile);
  e.key("microphoneId");
  e.string(player.microphone_id);
  e.key("color");
  encode_player_color(e, player.color);
  e.end_object();
}

PlaybackPlayer decode_playback_player(json::Decoder& d) {
  PlaybackPlayer out;
  json::read_record(d, json::RecordShape{"PlaybackPlayer", kPlayerFields},
                    [&](std::size_t i, json::Decoder& field) {
                      switch (i) {
                        case 0:
                          out.id = json::read_text(field);
                          break;
                        case 1:
                          out.profile = json::read_optional(field, json::read_text);
                          break;
                        case 2:
                          out.microphone_id = json::read_text(field);
                          break;
                        default:
                          out.color = decode_player_color(field);
                          break;
                      }
                    });
  return out;
}

}  // namespace quill::core
