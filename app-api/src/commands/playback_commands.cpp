#include <optional>
#include <utility>
#include <vector>

#include "args/arguments.hpp"
#include "args/read_args.hpp"
#include "commands/arms.hpp"
#include "core_error/core_error.hpp"
#include "facade/events.hpp"
#include "playback/arguments.hpp"
#include "playback/player.hpp"
#include "playback/records.hpp"
#include "playback_state/control.hpp"
#include "playback_state/published_values.hpp"
#include "playback_state/queue.hpp"
#include "playback_state/session.hpp"

// The playback state that windows and phones share. The operations store under the value's lock
// and emit the stored value once the lock is released; the answer is formed last.

namespace quill::api::arms {

namespace {

// Runs a playback operation; its refusal becomes the command's failure with `status`.
template <class Operation>
CommandResult playback_answer(std::uint16_t status, Operation&& operation) {
  try {
    return operation();
  } catch (const core::CoreError& error) {
    return core_error_to_api_error(error, status);
  }
}

CommandResult queue_answer(const std::vector<core::PlaybackQueueEntry>& queue) {
  return encode_answer([&](json::Encoder& e) { core::encode_playback_queue(e, queue); });
}

}  // namespace

ArmOutcome load_playback_queue(CommandContext& call) {
  return playback_answer(
      500, [&] { return queue_answer(core::load_playback_queue(*call.state.playback)); });
}

ArmOutcome add_playback_queue_entry(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_add_queue_entry_args);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  return playback_answer(400, [&] {
    return queue_answer(
        core::add_playback_queue_entry(*call.state.playback, std::get<0>(read), events));
  });
}

ArmOutcome move_playback_queue_entry(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_move_queue_entry_args);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  return playback_answer(400, [&] {
    return queue_answer(
        core::move_playback_queue_entry(*call.state.playback, std::get<0>(read), events));
  });
}

ArmOutcome remove_playback_queue_entry(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_remove_queue_entry_args);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  return playback_answer(500, [&] {
    return queue_answer(
        core::remove_playback_queue_entry(*call.state.playback, std::get<0>(read), events));
  });
}

ArmOutcome clear_playback_queue(CommandContext& call) {
  HostEvents events(*call.host);
  return playback_answer(
      500, [&] { return queue_answer(core::clear_playback_queue(*call.state.playback, events)); });
}

ArmOutcome request_queue_playback(CommandContext& call) {
  // Only a lineup goes on to the windows, rebuilt from its typed form: a request without a
  // payload is one without players.
  args::QueuePlaybackArgs lineup;
  if (!call.payload.is_null()) {
    auto read = read_args(call.payload, args::kQueuePlaybackArgs);
    if (auto failure = failed(read)) return *failure;
    lineup = std::move(std::get<0>(read));
  }
  const json::Value payload = json::encode_value([&](json::Encoder& e) {
    e.begin_object();
    e.key("players");
    e.begin_array();
    for (const core::PlaybackPlayer& player : lineup.players) {
      core::encode_playback_player(e, player);
    }
    e.end_array();
    e.end_object();
  });
  HostEvents events(*call.host);
  core::request_queue_playback(payload, events);
  return null_answer();
}

ArmOutcome load_playback_session(CommandContext& call) {
  return playback_answer(500, [&]() -> CommandResult {
    const std::optional<core::PlaybackSession> session =
        core::load_playback_session(*call.state.playback);
    if (!session) return null_answer();
    return encode_answer([&](json::Encoder& e) { core::encode_playback_session(e, *session); });
  });
}

ArmOutcome save_playback_session(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_save_playback_session_args);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  // A lineup that breaks the multiplayer rules is the request's mistake.
  return playback_answer(400, [&] {
    const core::PlaybackSession stored =
        core::save_playback_session(*call.state.playback, std::get<0>(read), events);
    return encode_answer([&](json::Encoder& e) { core::encode_playback_session(e, stored); });
  });
}

ArmOutcome load_playback_status(CommandContext& call) {
  return playback_answer(500, [&] {
    const core::PlaybackStatus status = core::load_playback_status(*call.state.playback);
    return encode_answer([&](json::Encoder& e) { core::encode_playback_status(e, status); });
  });
}

ArmOutcome set_playback_status(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_playback_status);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  return playback_answer(500, [&] {
    core::set_playback_status(*call.state.playback, std::get<0>(read), events);
    return null_answer();
  });
}

ArmOutcome load_playback_progress(CommandContext& call) {
  return playback_answer(500, [&] {
    const core::PlaybackProgress progress = core::load_playback_progress(*call.state.playback);
    return encode_answer([&](json::Encoder& e) { core::encode_playback_progress(e, progress); });
  });
}

ArmOutcome set_playback_progress(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_playback_progress);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  return playback_answer(500, [&] {
    core::set_playback_progress(*call.state.playback, std::get<0>(read), events);
    return null_answer();
  });
}

ArmOutcome load_playback_options(CommandContext& call) {
  return playback_answer(500, [&] {
    const core::PlaybackOptions options = core::load_playback_options(*call.state.playback);
    return encode_answer([&](json::Encoder& e) { core::encode_playback_options(e, options); });
  });
}

ArmOutcome set_playback_options(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_playback_options);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  return playback_answer(500, [&] {
    core::set_playback_options(*call.state.playback, std::get<0>(read), events);
    return null_answer();
  });
}

ArmOutcome request_playback_command(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_playback_command_args);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  core::request_playback_command(std::get<0>(read), events);
  return null_answer();
}

ArmOutcome request_playback_control(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_playback_control);
  if (auto failure = failed(read)) return *failure;
  HostEvents events(*call.host);
  return playback_answer(500, [&] {
    if (!core::request_playback_control(*call.state.playback, std::get<0>(read), events)) {
      return CommandResult(control_unavailable_error());
    }
    return null_answer();
  });
}

ArmOutcome load_remote_microphones(CommandContext& call) {
  return playback_answer(500, [&] {
    const std::vector<core::RemoteMicrophone> microphones =
        core::load_remote_microphones(*call.state.playback);
    return encode_answer(
        [&](json::Encoder& e) { core::encode_remote_microphones(e, microphones); });
  });
}

ArmOutcome set_remote_microphones(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_set_remote_microphones_args);
  if (auto failure = failed(read)) return *failure;
  return playback_answer(500, [&] {
    const std::vector<core::RemoteMicrophone> stored =
        core::set_remote_microphones(*call.state.playback, std::get<0>(read));
    return encode_answer([&](json::Encoder& e) { core::encode_remote_microphones(e, stored); });
  });
}

}  // namespace quill::api::arms
