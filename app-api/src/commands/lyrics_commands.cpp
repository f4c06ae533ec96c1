#include "args/arguments.hpp"
#include "args/read_args.hpp"
#include "commands/arms.hpp"

namespace quill::api::arms {

ArmOutcome load_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, args::kFileHashArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Lyrics editing"));
}

ArmOutcome save_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, args::kSaveLyricsArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Lyrics editing"));
}

ArmOutcome provide_lrc(CommandContext& call) {
  auto read = read_args(call.payload, args::kProvideLrcArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Lyrics editing"));
}

ArmOutcome apply_timed_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, args::kLrcTextArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Lyrics editing"));
}

ArmOutcome align_lrc_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, args::kLrcTextArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Lyrics editing"));
}

ArmOutcome load_sidecar_lrc(CommandContext& call) {
  auto read = read_args(call.payload, args::kFileHashArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Lyrics search"));
}

ArmOutcome search_lrclib_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, args::kFileHashArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Lyrics search"));
}

}  // namespace quill::api::arms
