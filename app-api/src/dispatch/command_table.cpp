#include "dispatch/command_table.hpp"

#include <algorithm>
#include <array>

#include "commands/arms.hpp"

namespace quill::api {

namespace {

constexpr std::array<CommandSpec, 76> kCommands = {{
    {"is_ready", arms::is_ready, Runs::InPlace},
    {"load_config", arms::load_config, Runs::InPlace},
    {"save_config", arms::save_config, Runs::InPlace},
    {"load_interface_language", arms::load_interface_language, Runs::InPlace},
    {"set_library_source", arms::set_library_source, Runs::InPlace},
    {"clear_library_source", arms::clear_library_source, Runs::InPlace},
    {"trigger_scan", arms::trigger_scan, Runs::InPlace},
    {"reconcile_cache", arms::reconcile_cache, Runs::BlockingPool},
    {"load_songs", arms::load_songs, Runs::InPlace},
    {"load_songs_by_hashes", arms::load_songs_by_hashes, Runs::InPlace},
    {"load_songs_meta", arms::load_songs_meta, Runs::InPlace},
    {"load_library_menu_items", arms::load_library_menu_items, Runs::InPlace},
    {"calculate_cache_stats", arms::calculate_cache_stats, Runs::InPlace},
    {"clear_videos_command", arms::clear_videos_command, Runs::InPlace},
    {"clear_models_command", arms::clear_models_command, Runs::InPlace},
    {"clear_all", arms::clear_all, Runs::InPlace},
    {"jellyfin_login", arms::jellyfin_login, Runs::BlockingPool},
    {"jellyfin_ping", arms::jellyfin_ping, Runs::BlockingPool},
    {"navidrome_login", arms::navidrome_login, Runs::BlockingPool},
    {"navidrome_ping", arms::navidrome_ping, Runs::BlockingPool},
    {"plex_begin_pin", arms::plex_begin_pin, Runs::BlockingPool},
    {"plex_poll_pin", arms::plex_poll_pin, Runs::BlockingPool},
    {"plex_manual_login", arms::plex_manual_login, Runs::BlockingPool},
    {"plex_ping", arms::plex_ping, Runs::BlockingPool},
    {"trigger_setup", arms::trigger_setup, Runs::OwnThread},
    {"enqueue", arms::enqueue, Runs::InPlace},
    {"cancel_analysis", arms::cancel_analysis, Runs::InPlace},
    {"reanalyze_full", arms::reanalyze_full, Runs::InPlace},
    {"reanalyze_force_transcribe", arms::reanalyze_force_transcribe, Runs::InPlace},
    {"delete_song_cache", arms::delete_song_cache, Runs::InPlace},
    {"realign", arms::realign, Runs::InPlace},
    {"reanalyze_transcript", arms::reanalyze_transcript, Runs::InPlace},
    {"refresh_metadata", arms::refresh_metadata, Runs::BlockingPool},
    {"load_analysis_queue", arms::load_analysis_queue, Runs::InPlace},
    {"load_lyrics", arms::load_lyrics, Runs::InPlace},
    {"save_lyrics", arms::save_lyrics, Runs::InPlace},
    {"provide_lrc", arms::provide_lrc, Runs::InPlace},
    {"apply_timed_lyrics", arms::apply_timed_lyrics, Runs::InPlace},
    {"align_lrc_lyrics", arms::align_lrc_lyrics, Runs::InPlace},
    {"load_sidecar_lrc", arms::load_sidecar_lrc, Runs::BlockingPool},
    {"search_lrclib_lyrics", arms::search_lrclib_lyrics, Runs::BlockingPool},
    {"load_playback_queue", arms::load_playback_queue, Runs::InPlace},
    {"add_playback_queue_entry", arms::add_playback_queue_entry, Runs::InPlace},
    {"move_playback_queue_entry", arms::move_playback_queue_entry, Runs::InPlace},
    {"remove_playback_queue_entry", arms::remove_playback_queue_entry, Runs::InPlace},
    {"clear_playback_queue", arms::clear_playback_queue, Runs::InPlace},
    {"request_queue_playback", arms::request_queue_playback, Runs::InPlace},
    {"load_playback_session", arms::load_playback_session, Runs::InPlace},
    {"save_playback_session", arms::save_playback_session, Runs::InPlace},
    {"load_playback_status", arms::load_playback_status, Runs::InPlace},
    {"set_playback_status", arms::set_playback_status, Runs::InPlace},
    {"load_playback_progress", arms::load_playback_progress, Runs::InPlace},
    {"set_playback_progress", arms::set_playback_progress, Runs::InPlace},
    {"load_playback_options", arms::load_playback_options, Runs::InPlace},
    {"set_playback_options", arms::set_playback_options, Runs::InPlace},
    {"request_playback_command", arms::request_playback_command, Runs::InPlace},
    {"request_playback_control", arms::request_playback_control, Runs::InPlace},
    {"load_remote_microphones", arms::load_remote_microphones, Runs::InPlace},
    {"set_remote_microphones", arms::set_remote_microphones, Runs::InPlace},
    {"load_transcript", arms::load_transcript, Runs::InPlace},
    {"get_audio_paths", arms::get_audio_paths, Runs::BlockingPool},
    {"ensure_playable_source_video", arms::ensure_playable_source_video, Runs::BlockingPool},
    {"export_song_kvx", arms::export_song_kvx, Runs::BlockingPool},
    {"shift_tempo", arms::shift_tempo, Runs::OwnThread},
    {"shift_key", arms::shift_key, Runs::OwnThread},
    {"ensure_mp3_stems", arms::ensure_mp3_stems, Runs::OwnThread},
    {"fetch_pixabay_videos", arms::fetch_pixabay_videos, Runs::OwnThread},
    {"add_custom_background_url", arms::add_custom_background_url, Runs::InPlace},
    {"remove_custom_background", arms::remove_custom_background, Runs::InPlace},
    {"load_custom_background_shader", arms::load_custom_background_shader, Runs::InPlace},
    {"resolve_custom_background_path", arms::resolve_custom_background_path, Runs::InPlace},
    {"load_profiles", arms::load_profiles, Runs::InPlace},
    {"create_profile", arms::create_profile, Runs::InPlace},
    {"switch_profile", arms::switch_profile, Runs::InPlace},
    {"delete_profile", arms::delete_profile, Runs::InPlace},
    {"add_score", arms::add_score, Runs::InPlace},
}};

// Shorter names first, equal lengths by content: a lookup compares lengths before bytes.
constexpr bool name_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

constexpr std::array<const CommandSpec*, kCommands.size()> sorted_commands() {
  std::array<const CommandSpec*, kCommands.size()> sorted{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) sorted[i] = &kCommands[i];
  std::sort(sorted.begin(), sorted.end(), [](const CommandSpec* a, const CommandSpec* b) {
    return name_before(a->name, b->name);
  });
  return sorted;
}

constexpr auto kByName = sorted_commands();

}  // namespace

std::span<const CommandSpec> command_table() {
  return kCommands;
}

const CommandSpec* find_command(std::string_view name) noexcept {
  const auto found = std::lower_bound(
      kByName.begin(), kByName.end(), name,
      [](const CommandSpec* spec, std::string_view key) { return name_before(spec->name, key); });
  if (found == kByName.end() || (*found)->name != name) return nullptr;
  return *found;
}

}  // namespace quill::api
