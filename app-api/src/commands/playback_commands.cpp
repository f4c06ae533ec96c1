/*
 * Each arm passes the shared state in call.state.playback, a typed argument, or both to one core
 * operation and turns the result into the command's answer. Queue, session and microphone changes
 * answer with what the operation returned, while status, progress and options changes answer null.
 * An operation that has something to tell the windows also gets a HostEvents, built from call.host
 * for that one call. Nothing is kept here between calls.
 */
#include <optional>
#include <utility>
#include <vector>

#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "facade/events.hpp"
#include "playback/arguments.hpp"
#include "playback/player.hpp"
#include "playback/records.hpp"
#include "playback_state/control.hpp"
#include "playback_state/published_values.hpp"
#include "playback_state/queue.hpp"
#include "playback_state/session.hpp"

// The playback state that windows and phones share. The operations store under the value's lock
// and emit the stored value once the lock is released; the answer is formed last. An operation's
// refusal is answered with the status of the command's row in the command table.

namespace quill::api::arms {

namespace {

// Shared by the load and the four changes of the queue, so that a page reads one shape from all
// five. A change passes in the list its own operation returned: a second load could already
// contain another caller's change.
CommandResult queue_answer(const std::vector<core::PlaybackQueueEntry>& queue) {
  return encode_answer([&](json::Encoder& e) { core::encode_playback_queue(e, queue); });
}

}  // namespace

ArmOutcome load_playback_queue(CommandContext& call) {
  return queue_answer(core::load_playback_queue(*call.state.playback));
}

ArmOutcome add_playback_queue_entry(CommandContext& call, core::AddQueueEntryArgs a) {
  HostEvents events(*call.host);
  return queue_answer(core::add_playback_queue_entry(*call.state.playback, a, events));
}

ArmOutcome move_playback_queue_entry(CommandContext& call, core::MoveQueueEntryArgs a) {
  HostEvents events(*call.host);
  return queue_answer(core::move_playback_queue_entry(*call.state.playback, a, events));
}

// A core error is answered with 500 here and for clearing, but with 400 for adding and moving, as
// their rows in the command table say.
ArmOutcome remove_playback_queue_entry(CommandContext& call, core::RemoveQueueEntryArgs a) {
  HostEvents events(*call.host);
  return queue_answer(core::remove_playback_queue_entry(*call.state.playback, a, events));
}

ArmOutcome clear_playback_queue(CommandContext& call) {
  HostEvents events(*call.host);
  return queue_answer(core::clear_playback_queue(*call.state.playback, events));
}

// The state is not passed on, so this call leaves the stored queue alone: the lineup travels only
// in the payload.
ArmOutcome request_queue_playback(CommandContext& call, args::QueuePlaybackArgs lineup) {
  // Only a lineup goes on to the windows, rebuilt from its typed form.
  const json::Value payload = json::encode_value([&](json::Encoder& e) {
    // Two players give {"players":[p1,p2]}, in the order of the lineup; an empty lineup still
    // gives {"players":[]}, never a missing key.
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
  const std::optional<core::PlaybackSession> session =
      core::load_playback_session(*call.state.playback);
  // Having no session is a normal answer, null, and not an error; the loads of status, progress
  // and options have no such case.
  if (!session) return null_answer();
  return encode_answer([&](json::Encoder& e) { core::encode_playback_session(e, *session); });
}

ArmOutcome save_playback_session(CommandContext& call, core::SavePlaybackSessionArgs a) {
  HostEvents events(*call.host);
  // A lineup that breaks the multiplayer rules is the request's mistake (400 in the table).
  const core::PlaybackSession stored = core::save_playback_session(*call.state.playback, a, events);
  // Encodes the session the operation returned, not the one in the arguments, so the caller sees
  // what was kept.
  return encode_answer([&](json::Encoder& e) { core::encode_playback_session(e, stored); });
}

ArmOutcome load_playback_status(CommandContext& call) {
  const core::PlaybackStatus status = core::load_playback_status(*call.state.playback);
  return encode_answer([&](json::Encoder& e) { core::encode_playback_status(e, status); });
}

ArmOutcome set_playback_status(CommandContext& call, core::PlaybackStatus a) {
  HostEvents events(*call.host);
  core::set_playback_status(*call.state.playback, a, events);
  return null_answer();
}

ArmOutcome load_playback_progress(CommandContext& call) {
  const core::PlaybackProgress progress = core::load_playback_progress(*call.state.playback);
  return encode_answer([&](json::Encoder& e) { core::encode_playback_progress(e, progress); });
}

ArmOutcome set_playback_progress(CommandContext& call, core::PlaybackProgress a) {
  HostEvents events(*call.host);
  core::set_playback_progress(*call.state.playback, a, events);
  return null_answer();
}

ArmOutcome load_playback_options(CommandContext& call) {
  const core::PlaybackOptions options = core::load_playback_options(*call.state.playback);
  return encode_answer([&](json::Encoder& e) { core::encode_playback_options(e, options); });
}

ArmOutcome set_playback_options(CommandContext& call, core::PlaybackOptions a) {
  HostEvents events(*call.host);
  core::set_playback_options(*call.state.playback, a, events);
  return null_answer();
}

// Needs no playback state: the command is only passed on through the events, and the null answer
// does not say that a player acted on it.
ArmOutcome request_playback_command(CommandContext& call, core::PlaybackCommandArgs a) {
  HostEvents events(*call.host);
  core::request_playback_command(a, events);
  return null_answer();
}

ArmOutcome request_playback_control(CommandContext& call, core::PlaybackControl a) {
  HostEvents events(*call.host);
  // False is a refusal without an exception, so this arm forms the error itself; a thrown core
  // error takes the 500 of the command's row instead.
  if (!core::request_playback_control(*call.state.playback, a, events)) {
    return CommandResult(control_unavailable_error());
  }
  return null_answer();
}

ArmOutcome load_remote_microphones(CommandContext& call) {
  const std::vector<core::RemoteMicrophone> microphones =
      core::load_remote_microphones(*call.state.playback);
  return encode_answer([&](json::Encoder& e) { core::encode_remote_microphones(e, microphones); });
}

// Unlike the other changes of the state, this one is given no HostEvents, so the caller learns the
// stored list from the answer.
ArmOutcome set_remote_microphones(CommandContext& call, core::SetRemoteMicrophonesArgs a) {
  const std::vector<core::RemoteMicrophone> stored =
      core::set_remote_microphones(*call.state.playback, a);
  return encode_answer([&](json::Encoder& e) { core::encode_remote_microphones(e, stored); });
}

}  // namespace quill::api::arms
