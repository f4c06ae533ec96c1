#include "lyrics_commands/lyrics_commands.hpp"

#include <optional>

#include "args/arguments.hpp"
#include "args/read_args.hpp"
#include "commands/arms.hpp"
#include "core_error/core_error.hpp"
#include "lyrics/lrclib.hpp"
#include "lyrics/lyrics_file.hpp"
#include "lyrics/sidecar_lrc.hpp"
#include "playback/arguments.hpp"

namespace quill::api::arms {

namespace {

// A lyrics editor's refusal ("Cannot edit lyrics for USDX songs") is the request's failure.
template <class Edit>
CommandResult edit_lyrics(Edit&& edit) {
  try {
    edit();
    return null_answer();
  } catch (const core::CoreError& error) {
    return core_error_to_api_error(error, 400);
  }
}

}  // namespace

ArmOutcome load_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_file_hash_args);
  if (auto failure = failed(read)) return *failure;
  const std::optional<core::LyricsFile> lyrics = core::load_lyrics(std::get<0>(read).file_hash);
  if (!lyrics) return null_answer();
  return encode_answer([&](json::Encoder& e) { core::encode_lyrics_file(e, *lyrics); });
}

ArmOutcome save_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, args::kSaveLyricsArgs);
  if (auto failure = failed(read)) return *failure;
  const args::SaveLyricsArgs& a = std::get<0>(read);
  return edit_lyrics([&] { core::save_lyrics(a.file_hash, a.lines); });
}

ArmOutcome provide_lrc(CommandContext& call) {
  auto read = read_args(call.payload, args::kProvideLrcArgs);
  if (auto failure = failed(read)) return *failure;
  const args::ProvideLrcArgs& a = std::get<0>(read);
  return edit_lyrics([&] { core::provide_lrc(a.file_hash, a.lrc_text, a.separate_stems); });
}

ArmOutcome apply_timed_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, args::kLrcTextArgs);
  if (auto failure = failed(read)) return *failure;
  const args::LrcTextArgs& a = std::get<0>(read);
  return edit_lyrics([&] { core::apply_timed_lyrics(a.file_hash, a.lrc_text); });
}

ArmOutcome align_lrc_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, args::kLrcTextArgs);
  if (auto failure = failed(read)) return *failure;
  const args::LrcTextArgs& a = std::get<0>(read);
  return edit_lyrics([&] { core::align_lrc_lyrics(a.file_hash, a.lrc_text); });
}

ArmOutcome load_sidecar_lrc(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_file_hash_args);
  if (auto failure = failed(read)) return *failure;
  return BlockingWork{[hash = std::get<0>(read).file_hash]() -> CommandResult {
    const std::optional<core::SidecarLrc> sidecar = core::load_sidecar_lrc(hash);
    if (!sidecar) return null_answer();
    return encode_answer([&](json::Encoder& e) { core::encode_sidecar_lrc(e, *sidecar); });
  }};
}

ArmOutcome search_lrclib_lyrics(CommandContext& call) {
  auto read = read_args(call.payload, core::decode_file_hash_args);
  if (auto failure = failed(read)) return *failure;
  return BlockingWork{[hash = std::get<0>(read).file_hash]() -> CommandResult {
    return core::lrclib_candidates_to_value(core::search_lrclib_lyrics(hash));
  }};
}

}  // namespace quill::api::arms
