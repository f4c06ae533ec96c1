#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/decoder.hpp"
#include "json/writer.hpp"

namespace quill::core {

// A singer's colour in multiplayer playback. The order is the declaration order of the names.
enum class PlayerColor : std::uint8_t { Rose, Fuchsia, Amber, Emerald };

inline constexpr std::array<std::string_view, 4> kPlayerColorNames = {"rose", "fuchsia", "amber",
                                                                      "emerald"};

// Read from its name, or from an object whose single key is the name and whose value is null;
// names are case-sensitive.
PlayerColor decode_player_color(json::Decoder& d);

// One singer of a session; the settings keep a list of these as well.
struct PlaybackPlayer {
  std::string id;
  std::optional<std::string> profile;  // none for a guest
  std::string microphone_id;
  PlayerColor color = PlayerColor::Rose;

  friend bool operator==(const PlaybackPlayer&, const PlaybackPlayer&) = default;
};

// Keys id, profile (null when none), microphoneId, color; always all four. Cannot fail.
void encode_playback_player(json::Encoder& e, const PlaybackPlayer& player);
// An object (id and microphoneId required, profile may be absent or null, an absent color is
// rose, unknown keys skipped) or an array of the four values whose last one may be missing.
PlaybackPlayer decode_playback_player(json::Decoder& d);

}  // namespace quill::core
