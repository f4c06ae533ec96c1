/*
 * Holds the readers that need more than a plain field table: a flavour matched against its known
 * names, payloads where null stands for no arguments, and a player list with bounded length and
 * texts. The field tables call the flavour and player readers while they decode. A refusal is
 * thrown from inside the decoder, and the payload readers turn it into an ApiError value.
 */
#include "args/arguments.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "args/read_args.hpp"
#include "json/fields.hpp"
#include "json/format.hpp"
#include "json/value_decoder.hpp"

namespace quill::api {

core::StockVideoFlavor read_stock_video_flavor(json::Decoder& d) {
  const std::string name = json::read_text(d);
  const std::optional<core::StockVideoFlavor> flavor = core::stock_video_flavor_from_name(name);
  if (!flavor) throw d.error(json::unknown_variant_message(name, core::kStockVideoFlavorNames));
  return *flavor;
}

namespace args {

std::variant<TriggerSetupArgs, ApiError> read_trigger_setup_args(const json::Value& payload) {
  if (payload.is_null()) return TriggerSetupArgs{};
  try {
    // Goes to the table directly instead of through read_args, whose catch would give the general
    // invalid-args error.
    return json::decode_value(payload, [](json::Decoder& d) { return kTriggerSetupArgs.read(d); });
  } catch (const json::Error& error) {
    return invalid_trigger_setup_args_error(error.message());
  }
}

std::variant<QueuePlaybackArgs, ApiError> read_queue_playback_args(const json::Value& payload) {
  if (payload.is_null()) return QueuePlaybackArgs{};
  return read_args(payload, kQueuePlaybackArgs);
}

namespace {

void check_text(json::Decoder& d, std::string_view text) {
  // The limit counts bytes, not characters: 256 pass and 257 are refused, so accented text reaches
  // it sooner.
  if (text.size() > kMaxPlayerTextBytes) {
    throw d.error(
        json::invalid_value_message("a string of " + std::to_string(text.size()) + " bytes",
                                    "at most " + std::to_string(kMaxPlayerTextBytes) + " bytes"));
  }
}

}  // namespace

std::vector<core::PlaybackPlayer> read_queue_players(json::Decoder& d) {
  if (d.peek() != json::Kind::Array) throw d.invalid_type("a sequence");
  std::vector<core::PlaybackPlayer> players;
  d.begin_array();
  while (d.next_element()) {
    // Tested before a fifth player is decoded. The surplus is only skipped and counted, so seven
    // players sent are reported as 7, not 5.
    if (players.size() == kMaxQueuePlayers) {
      std::size_t count = players.size();
      do {
        d.skip_value();
        ++count;
      } while (d.next_element());
      throw d.error(json::invalid_length_message(
          count, "at most " + std::to_string(kMaxQueuePlayers) + " players"));
    }
    core::PlaybackPlayer player = core::decode_playback_player(d);
    check_text(d, player.id);
    check_text(d, player.microphone_id);
    if (player.profile) check_text(d, *player.profile);
    players.push_back(std::move(player));
  }
  d.end_array();
  return players;
}

}  // namespace args
}  // namespace quill::api
