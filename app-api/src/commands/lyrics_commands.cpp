#include "lyrics_commands/lyrics_commands.hpp"

#include <optional>

#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "lyrics/lrclib.hpp"
#include "lyrics/lyrics_file.hpp"
#include "lyrics/sidecar_lrc.hpp"
#include "playback/arguments.hpp"
#include "vendor/vendor_layout.hpp"

// A lyrics editor's refusal ("Cannot edit lyrics for USDX songs") is the request's failure: the
// editing commands' rows in the command table answer it with 400.
//
// The editors that have the song analysed again need the toolchain, and say so before they
// change anything: without it the song would lose its transcript for an analysis that cannot
// run. Their own refusals come first (the toolchain's is a multi-GB install the user would make
// for an edit refused anyway). Applying timed lyrics, and providing them without stems, need no
// analysis to play.

namespace quill::api::arms {

ArmOutcome load_lyrics(CommandContext&, core::FileHashArgs a) {
  const std::optional<core::LyricsFile> lyrics = core::load_lyrics(a.file_hash);
  if (!lyrics) return null_answer();
  return encode_answer([&](json::Encoder& e) { core::encode_lyrics_file(e, *lyrics); });
}

ArmOutcome save_lyrics(CommandContext&, args::SaveLyricsArgs a) {
  core::save_lyrics(a.file_hash, a.lines, [] { core::require_toolchain(); });
  return null_answer();
}

ArmOutcome provide_lrc(CommandContext&, args::ProvideLrcArgs a) {
  core::provide_lrc(a.file_hash, a.lrc_text, a.separate_stems, [] { core::require_toolchain(); });
  return null_answer();
}

ArmOutcome apply_timed_lyrics(CommandContext&, args::LrcTextArgs a) {
  core::apply_timed_lyrics(a.file_hash, a.lrc_text);
  return null_answer();
}

ArmOutcome align_lrc_lyrics(CommandContext&, args::LrcTextArgs a) {
  core::align_lrc_lyrics(a.file_hash, a.lrc_text, [] { core::require_toolchain(); });
  return null_answer();
}

ArmOutcome load_sidecar_lrc(CommandContext&, core::FileHashArgs a) {
  return BlockingWork{[hash = std::move(a.file_hash)]() -> CommandResult {
    const std::optional<core::SidecarLrc> sidecar = core::load_sidecar_lrc(hash);
    if (!sidecar) return null_answer();
    return encode_answer([&](json::Encoder& e) { core::encode_sidecar_lrc(e, *sidecar); });
  }};
}

ArmOutcome search_lrclib_lyrics(CommandContext&, core::FileHashArgs a) {
  return BlockingWork{[hash = std::move(a.file_hash)]() -> CommandResult {
    return core::lrclib_candidates_to_value(core::search_lrclib_lyrics(hash));
  }};
}

}  // namespace quill::api::arms
