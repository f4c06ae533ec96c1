#include "analyzer/analysis_commands.hpp"

#include <cstddef>

#include "analyzer/analysis_queue.hpp"
#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "vendor/vendor_layout.hpp"

// Each command answers with the number of songs it touched.

namespace quill::api::arms {

namespace {

CommandResult count_answer(std::size_t count) {
  return json::Value(static_cast<std::uint64_t>(count));
}

// Whether the command queues songs for the analyzer, which needs the installed toolchain.
enum class Needs { Nothing, Toolchain };

template <std::size_t (*Operation)(const core::SongTarget&), Needs needs = Needs::Toolchain>
ArmOutcome target_command(const args::SongTargetArgs& a) {
  // Songs queued without the toolchain would only fail one after the other; the user is told
  // at once instead, and the page offers the setup.
  if (needs == Needs::Toolchain) core::require_toolchain();
  return count_answer(Operation(a.target));
}

template <std::size_t (*Operation)(const core::SongTarget&, const std::optional<std::string>&)>
ArmOutcome target_language_command(const args::SongTargetLanguageArgs& a) {
  core::require_toolchain();
  return count_answer(Operation(a.target, a.language));
}

}  // namespace

ArmOutcome enqueue(CommandContext&, args::SongTargetArgs a) {
  return target_command<core::enqueue>(a);
}

ArmOutcome cancel_analysis(CommandContext&, args::SongTargetArgs a) {
  return target_command<core::cancel_analysis, Needs::Nothing>(a);
}

ArmOutcome reanalyze_full(CommandContext&, args::SongTargetArgs a) {
  return target_command<core::reanalyze_full>(a);
}

ArmOutcome reanalyze_force_transcribe(CommandContext&, args::SongTargetArgs a) {
  return target_command<core::reanalyze_force_transcribe>(a);
}

ArmOutcome delete_song_cache(CommandContext&, args::SongTargetArgs a) {
  return target_command<core::delete_song_cache, Needs::Nothing>(a);
}

ArmOutcome realign(CommandContext&, args::SongTargetLanguageArgs a) {
  return target_language_command<core::realign>(a);
}

ArmOutcome reanalyze_transcript(CommandContext&, args::SongTargetLanguageArgs a) {
  return target_language_command<core::reanalyze_transcript>(a);
}

ArmOutcome refresh_metadata(CommandContext&, args::SongTargetArgs a) {
  return BlockingWork{[target = std::move(a.target)]() -> CommandResult {
                        return count_answer(core::refresh_metadata(target));
                      },
                      /*bare_failure_text=*/true};
}

ArmOutcome load_analysis_queue(CommandContext&) {
  return CommandResult(core::analysis_queue_to_value(core::load_analysis_queue()));
}

}  // namespace quill::api::arms
