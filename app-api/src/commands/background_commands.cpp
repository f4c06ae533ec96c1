#include "args/arguments.hpp"
#include "args/read_args.hpp"
#include "commands/arms.hpp"

// Custom backgrounds and stock videos are not part of the core yet: their commands read their
// arguments and say so.

namespace quill::api::arms {

ArmOutcome fetch_pixabay_videos(CommandContext& call) {
  auto read = read_args(call.payload, args::kFetchStockVideosArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Stock video download"));
}

ArmOutcome add_custom_background_url(CommandContext& call) {
  auto read = read_args(call.payload, args::kAddCustomBackgroundUrlArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Custom background import"));
}

ArmOutcome remove_custom_background(CommandContext& call) {
  auto read = read_args(call.payload, args::kCustomBackgroundIdArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Custom background import"));
}

ArmOutcome load_custom_background_shader(CommandContext& call) {
  auto read = read_args(call.payload, args::kCustomBackgroundIdArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Custom background import"));
}

ArmOutcome resolve_custom_background_path(CommandContext& call) {
  auto read = read_args(call.payload, args::kCustomBackgroundIdArgs);
  if (auto failure = failed(read)) return *failure;
  return CommandResult(not_supported_error("Custom background import"));
}

}  // namespace quill::api::arms
