#include <exception>
#include <span>
#include <string>
#include <vector>

#include "analyzer/analysis_commands.hpp"
#include "args/arguments.hpp"
#include "cache/cache_stats.hpp"
#include "commands/arms.hpp"
#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "config/credential_redaction.hpp"
#include "core_error/core_error.hpp"
#include "facade/events.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/menu/library_menu.hpp"
#include "library_db/records/song_records.hpp"
#include "scanner/library_scanner.hpp"
#include "song/library_listing.hpp"
#include "song/song.hpp"
#include "song/song_target.hpp"
#include "source/jellyfin/jellyfin_sign_in.hpp"
#include "source/navidrome/navidrome_sign_in.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::api::arms {

namespace {

CommandResult config_answer(const core::AppConfig& config) {
  return encode_answer([&](json::Encoder& e) { core::encode_settings_for_page(e, config); });
}

// A scan that fails tells the pages why, as "scan-error" with the reason. The scan thread takes
// its own reference to the host along.
void start_scan(const CommandContext& call) {
  core::trigger_scan([host = call.host](const std::string& reason) {
    emit_value(*host, "scan-error", json::Value(reason));
  });
}

}  // namespace

ArmOutcome is_ready(CommandContext&) {
  return CommandResult(json::Value(core::is_ready()));
}

ArmOutcome load_config(CommandContext&) {
  return config_answer(core::load_app_config());
}

// The commands that change the settings load, change and save them in one step under the
// settings lock; a failed save is the command's failure (the command table's status).

ArmOutcome save_config(CommandContext& call, core::SaveConfigArgs a) {
  core::AppConfig& config = a.config;
  bool was_auto_analyze = false;
  core::update_app_config([&](core::AppConfig& stored) {
    was_auto_analyze = stored.auto_analyze == true;
    core::restore_redacted_credentials(config, stored);
    // The shell keeps the windows' geometry; the page's copy may be older than the stored one.
    config.desktop_window = stored.desktop_window;
    config.playback_window = stored.playback_window;
    stored = config;
  });

  call.host->set_mic_monitor_gain(core::mic_monitor_gain(config));
  if (config.auto_analyze == true && !was_auto_analyze) {
    try {
      core::enqueue(core::SongTarget::whole_library());
    } catch (const core::CoreError&) {
      // The songs are queued again at the next scan; the settings are saved either way.
    }
  }
  return config_answer(config);
}

ArmOutcome load_interface_language(CommandContext&) {
  const core::AppConfig config = core::load_app_config();
  return CommandResult(config.language ? json::Value(*config.language) : json::Value());
}

ArmOutcome set_library_source(CommandContext& call, args::SetLibrarySourceArgs a) {
  core::LibrarySource& source = a.source;
  // A folder that cannot be read, or a server that does not answer or refuses the account, is
  // refused before anything changes: storing it would empty the library at the scan. The
  // request's fault, unlike a failed save.
  try {
    core::check_library_source(source);
  } catch (const core::CoreError& error) {
    return CommandResult(core_error_to_api_error(error, 400));
  }

  const core::AppConfig saved = core::update_app_config([&](core::AppConfig& stored) {
    core::AppConfig incoming = stored;
    incoming.library_source = std::move(source);
    core::restore_redacted_credentials(incoming, stored);
    incoming.last_folder.reset();
    stored = std::move(incoming);
  });
  start_scan(call);
  return config_answer(saved);
}

ArmOutcome clear_library_source(CommandContext&) {
  return config_answer(core::update_app_config([](core::AppConfig& stored) {
    stored.library_source.reset();
    stored.last_folder.reset();
  }));
}

ArmOutcome trigger_scan(CommandContext& call) {
  start_scan(call);
  return null_answer();
}

ArmOutcome reconcile_cache(CommandContext&) {
  return BlockingWork{[]() -> CommandResult {
    const core::CacheReconcileSummary summary = core::reconcile_cache();
    return encode_answer([&](json::Encoder& e) { core::reconcile_summary_to_value(e, summary); });
  }};
}

ArmOutcome load_songs(CommandContext&, args::LoadSongsArgs a) {
  const core::SongsStore store = core::load_songs_page_or_empty(a.params);
  return encode_answer([&](json::Encoder& e) { core::encode_songs_store(e, store); });
}

ArmOutcome load_songs_by_hashes(CommandContext&, args::LoadSongsByHashesArgs a) {
  const std::vector<core::Song> songs = core::load_songs_by_hashes_or_empty(a.file_hashes);
  return encode_answer([&](json::Encoder& e) {
    e.begin_array();
    for (const core::Song& song : songs) core::encode_song(e, song);
    e.end_array();
  });
}

ArmOutcome load_songs_meta(CommandContext&) {
  const core::SongsMeta meta = core::songs_meta_with_scan_state();
  return encode_answer([&](json::Encoder& e) { core::encode_songs_meta(e, meta); });
}

ArmOutcome load_library_menu_items(CommandContext&) {
  // At a million songs the menu is tens of megabytes of JSON, written as it is counted.
  return CommandResult(json::Encoded{core::load_library_menu_text()});
}

ArmOutcome calculate_cache_stats(CommandContext&) {
  return CommandResult(core::cache_stats_to_value(core::compute_cache_stats()));
}

ArmOutcome clear_videos_command(CommandContext&) {
  core::clear_videos();
  return null_answer();
}

ArmOutcome clear_models_command(CommandContext&) {
  core::clear_models();
  return null_answer();
}

ArmOutcome clear_all(CommandContext&) {
  core::clear_models();
  core::clear_videos();
  return null_answer();
}

// The sign-in and health commands of the media-server sources. A sign-in that the server
// refuses is the request's fault (the command table's status); a health check never fails.

ArmOutcome jellyfin_login(CommandContext&, args::LoginArgs a) {
  return CommandResult(core::jellyfin_login_result_to_value(
      core::jellyfin_login(a.base_url, a.username, a.password)));
}

ArmOutcome jellyfin_ping(CommandContext&) {
  return CommandResult(core::jellyfin_health_to_value(core::jellyfin_ping()));
}

ArmOutcome navidrome_login(CommandContext&, args::LoginArgs a) {
  return CommandResult(core::navidrome_login_result_to_value(
      core::navidrome_login(a.base_url, a.username, a.password)));
}

ArmOutcome navidrome_ping(CommandContext&) {
  return CommandResult(core::navidrome_health_to_value(core::navidrome_ping()));
}

}  // namespace quill::api::arms
