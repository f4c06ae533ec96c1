#include "analyzer/analysis_commands.hpp"

#include <cstddef>

#include "analyzer/analysis_queue.hpp"
#include "args/arguments.hpp"
#include "args/read_args.hpp"
#include "commands/arms.hpp"
#include "core_error/core_error.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::api::arms {

namespace {

// A count of songs as the answer; the operation's failure as 500 with its text.
template <class Operation>
CommandResult count_answer(Operation&& operation) {
  try {
    return json::Value(static_cast<std::uint64_t>(operation()));
  } catch (const core::CoreError& error) {
    return core_error_to_api_error(error, 500);
  }
}

// Whether the command queues songs for the analyzer, which needs the installed toolchain.
enum class Needs { Nothing, Toolchain };

// Songs queued without the toolchain would only fail one after the other; the user is told at
// once instead, and the page offers the setup.
void check_needs(Needs needs) {
  if (needs == Needs::Toolchain) core::require_toolchain();
}

template <std::size_t (*Operation)(const core::SongTarget&), Needs needs = Needs::Toolchain>
ArmOutcome target_command(CommandContext& call) {
  auto read = read_args(call.payload, args::kSongTargetArgs);
  if (auto failure = failed(read)) return *failure;
  return count_answer([&] {
    check_needs(needs);
    return Operation(std::get<0>(read).target);
  });
}

template <std::size_t (*Operation)(const core::SongTarget&, const std::optional<std::string>&)>
ArmOutcome target_language_command(CommandContext& call) {
  auto read = read_args(call.payload, args::kSongTargetLanguageArgs);
  if (auto failure = failed(read)) return *failure;
  const args::SongTargetLanguageArgs& a = std::get<0>(read);
  return count_answer([&] {
    check_needs(Needs::Toolchain);
    return Operation(a.target, a.language);
  });
}

}  // namespace

ArmOutcome enqueue(CommandContext& call) {
  return target_command<core::enqueue>(call);
}

ArmOutcome cancel_analysis(CommandContext& call) {
  return target_command<core::cancel_analysis, Needs::Nothing>(call);
}

ArmOutcome reanalyze_full(CommandContext& call) {
  return target_command<core::reanalyze_full>(call);
}

ArmOutcome reanalyze_force_transcribe(CommandContext& call) {
  return target_command<core::reanalyze_force_transcribe>(call);
}

ArmOutcome delete_song_cache(CommandContext& call) {
  return target_command<core::delete_song_cache, Needs::Nothing>(call);
}

ArmOutcome realign(CommandContext& call) {
  return target_language_command<core::realign>(call);
}

ArmOutcome reanalyze_transcript(CommandContext& call) {
  return target_language_command<core::reanalyze_transcript>(call);
}

ArmOutcome refresh_metadata(CommandContext& call) {
  auto read = read_args(call.payload, args::kSongTargetArgs);
  if (auto failure = failed(read)) return *failure;
  return BlockingWork{[target = std::move(std::get<0>(read).target)]() -> CommandResult {
                        return count_answer([&] { return core::refresh_metadata(target); });
                      },
                      /*bare_failure_text=*/true};
}

ArmOutcome load_analysis_queue(CommandContext&) {
  return CommandResult(core::analysis_queue_to_value(core::load_analysis_queue()));
}

}  // namespace quill::api::arms
