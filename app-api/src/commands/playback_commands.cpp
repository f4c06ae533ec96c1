#include "commands/arms.hpp"

// The shared playback state arrives with the playback subsystem; until then these commands say so.

namespace quill::api::arms {

ArmOutcome load_playback_queue(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome add_playback_queue_entry(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome move_playback_queue_entry(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome remove_playback_queue_entry(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome clear_playback_queue(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome request_queue_playback(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome load_playback_session(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome save_playback_session(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome load_playback_status(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome set_playback_status(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome load_playback_progress(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome set_playback_progress(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome load_playback_options(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome set_playback_options(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome request_playback_command(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome request_playback_control(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome load_remote_microphones(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

ArmOutcome set_remote_microphones(CommandContext&) {
  return CommandResult(not_supported_error("Shared playback state"));
}

}  // namespace quill::api::arms
