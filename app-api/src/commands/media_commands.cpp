#include "args/arguments.hpp"
#include "args/read_args.hpp"
#include "commands/arms.hpp"

namespace quill::api::arms {

ArmOutcome load_transcript(CommandContext& call) {
  auto read = read_args(call.payload, args::kFileHashArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Song playback media"));
}

ArmOutcome get_audio_paths(CommandContext& call) {
  auto read = read_args(call.payload, args::kFileHashArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Song playback media"));
}

ArmOutcome ensure_playable_source_video(CommandContext& call) {
  auto read = read_args(call.payload, args::kFileHashArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Song playback media"));
}

ArmOutcome export_song_kvx(CommandContext& call) {
  auto read = read_args(call.payload, args::kExportSongKvxArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Song bundle export"));
}

ArmOutcome shift_tempo(CommandContext&) {
  return CommandResult(not_supported_error("Song playback media"));
}

ArmOutcome shift_key(CommandContext&) {
  return CommandResult(not_supported_error("Song playback media"));
}

ArmOutcome ensure_mp3_stems(CommandContext& call) {
  auto read = read_args(call.payload, args::kFileHashArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Song playback media"));
}

}  // namespace quill::api::arms
