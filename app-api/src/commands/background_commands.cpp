#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "args/arguments.hpp"
#include "backgrounds/background_records.hpp"
#include "backgrounds/custom/custom_backgrounds.hpp"
#include "backgrounds/stock_videos/stock_video_worker.hpp"
#include "commands/arms.hpp"
#include "config/app_config.hpp"
#include "config/credential_redaction.hpp"
#include "facade/events.hpp"

namespace quill::api::arms {

namespace {

CommandResult settings_answer(const core::AppConfig& config) {
  return encode_answer([&](json::Encoder& e) { core::encode_settings_for_page(e, config); });
}

}  // namespace

// Answers the flavour's cached videos at once and starts a worker that fetches new ones and
// announces each, unless one is at work for the flavour already (its videos reach every page).
ArmOutcome fetch_pixabay_videos(CommandContext& call, args::FetchStockVideosArgs a) {
  const std::vector<std::string> cached = core::shuffled_cached_stock_videos(a.flavor);
  if (std::optional<core::StockVideoTurn> turn = core::try_take_stock_video_turn(a.flavor)) {
    // Shared: the launcher keeps its work copyable; the turn ends with the work.
    auto held = std::make_shared<core::StockVideoTurn>(std::move(*turn));
    call.workers.launch([host = call.host, held] {
      core::stock_video_download_worker(
          *held, core::default_stock_video_service(),
          [&host](const core::PixabayVideoDownloaded& event) {
            emit_json(*host, "pixabay-video-downloaded",
                      [&](json::Encoder& e) { core::encode_pixabay_video_downloaded(e, event); });
          });
    });
  }
  json::Array paths;
  for (const std::string& path : cached) paths.emplace_back(path);
  return CommandResult(json::Value(std::move(paths)));
}

ArmOutcome add_custom_background_url(CommandContext&, args::AddCustomBackgroundUrlArgs a) {
  return settings_answer(core::add_custom_background_url(a.name, a.url));
}

ArmOutcome remove_custom_background(CommandContext&, args::CustomBackgroundIdArgs a) {
  return settings_answer(core::remove_custom_background(a.id));
}

ArmOutcome load_custom_background_shader(CommandContext&, args::CustomBackgroundIdArgs a) {
  return CommandResult(json::Value(core::load_custom_background_shader(a.id)));
}

ArmOutcome resolve_custom_background_path(CommandContext&, args::CustomBackgroundIdArgs a) {
  return CommandResult(json::Value(core::resolve_custom_background_path(a.id)));
}

}  // namespace quill::api::arms
