#include "args/arguments.hpp"
#include "commands/arms.hpp"

// Custom backgrounds and stock videos are not part of the core yet: their commands take their
// arguments and say so.

namespace quill::api::arms {

ArmOutcome fetch_pixabay_videos(CommandContext&, args::FetchStockVideosArgs) {
  return CommandResult(not_supported_error("Stock video download"));
}

ArmOutcome add_custom_background_url(CommandContext&, args::AddCustomBackgroundUrlArgs) {
  return CommandResult(not_supported_error("Custom background import"));
}

ArmOutcome remove_custom_background(CommandContext&, args::CustomBackgroundIdArgs) {
  return CommandResult(not_supported_error("Custom background import"));
}

ArmOutcome load_custom_background_shader(CommandContext&, args::CustomBackgroundIdArgs) {
  return CommandResult(not_supported_error("Custom background import"));
}

ArmOutcome resolve_custom_background_path(CommandContext&, args::CustomBackgroundIdArgs) {
  return CommandResult(not_supported_error("Custom background import"));
}

}  // namespace quill::api::arms
