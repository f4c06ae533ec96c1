/*
 * Maps a command's name to the row that says how to run it. The rows are written once, in the
 * order of the page's features, and a second array of pointers to them is sorted by name while
 * compiling. find_command searches the sorted pointers and hands out a row of the first array,
 * while command_table shows the rows in their written order. Both arrays are constant, so lookups
 * need no lock and no start-up call, and the rows stay valid for the whole run.
 */
#include "dispatch/command_table.hpp"

#include <algorithm>
#include <array>

#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "config/app_config.hpp"
#include "playback/arguments.hpp"
#include "playback/records.hpp"

namespace quill::api {

namespace {

// Each row: the name; the body, with the reader of its arguments when it takes any
// (with_args<reader, body>); where it runs; and the status of the core errors that end it.
constexpr std::uint16_t kCoreErrorsAs400 = 400;  // the core refused what the request asks
// The status applies only to a CoreError that ends the command; an arm may still form another
// answer itself. create_profile is an example: a name the store refuses is answered with 400
// inside the arm, while a core error from the save gets the 500 of its row. load_transcript does
// the same for a song without a transcript. A row that names neither constant keeps the default 0,
// so a core error escaping it counts as internal.
constexpr std::uint16_t kCoreErrorsAs500 = 500;  // the system failed

// The size must match the rows: one row too many does not compile, and a larger size asks for rows
// without a name. Row order is free, since lookups use the sorted pointers, but names must be
// unique. The third column has to agree with the arm: shift_tempo, shift_key, ensure_mp3_stems and
// trigger_setup launch a worker through call.workers and answer null, so they are OwnThread. They
// carry no core status because a failure in the worker comes after the answer and is reported by
// an event.
constexpr std::array<CommandSpec, 76> kCommands = {{
    {"is_ready", arms::is_ready, Runs::InPlace},
    {"load_config", arms::load_config, Runs::InPlace},
    {"save_config", with_args<core::decode_save_config_args, arms::save_config>, Runs::InPlace,
     kCoreErrorsAs500},
    {"load_interface_language", arms::load_interface_language, Runs::InPlace},
    {"set_library_source", with_args<args::kSetLibrarySourceArgs, arms::set_library_source>,
     Runs::BlockingPool, kCoreErrorsAs500},
    {"clear_library_source", arms::clear_library_source, Runs::InPlace, kCoreErrorsAs500},
    {"trigger_scan", arms::trigger_scan, Runs::InPlace},
    {"reconcile_cache", arms::reconcile_cache, Runs::BlockingPool, kCoreErrorsAs500},
    {"load_songs", with_args<args::kLoadSongsArgs, arms::load_songs>, Runs::InPlace},
    {"load_songs_by_hashes", with_args<args::kLoadSongsByHashesArgs, arms::load_songs_by_hashes>,
     Runs::InPlace},
    {"load_songs_meta", arms::load_songs_meta, Runs::InPlace},
    {"load_library_menu_items", arms::load_library_menu_items, Runs::InPlace, kCoreErrorsAs500},
    {"calculate_cache_stats", arms::calculate_cache_stats, Runs::InPlace},
    {"clear_videos_command", arms::clear_videos_command, Runs::InPlace},
    {"clear_models_command", arms::clear_models_command, Runs::InPlace},
    {"clear_all", arms::clear_all, Runs::InPlace},
    {"jellyfin_login", with_args<args::kLoginArgs, arms::jellyfin_login>, Runs::BlockingPool,
     kCoreErrorsAs400},
    {"jellyfin_ping", arms::jellyfin_ping, Runs::BlockingPool},
    {"navidrome_login", with_args<args::kLoginArgs, arms::navidrome_login>, Runs::BlockingPool,
     kCoreErrorsAs400},
    {"navidrome_ping", arms::navidrome_ping, Runs::BlockingPool},
    {"plex_begin_pin", with_args<args::kPlexBeginPinArgs, arms::plex_begin_pin>, Runs::BlockingPool,
     kCoreErrorsAs400},
    {"plex_poll_pin", with_args<args::kPlexPollPinArgs, arms::plex_poll_pin>, Runs::BlockingPool,
     kCoreErrorsAs400},
    {"plex_manual_login", with_args<args::kPlexManualLoginArgs, arms::plex_manual_login>,
     Runs::BlockingPool, kCoreErrorsAs400},
    {"plex_ping", arms::plex_ping, Runs::BlockingPool},
    {"trigger_setup", with_args<args::read_trigger_setup_args, arms::trigger_setup>,
     Runs::OwnThread},
    {"enqueue", with_args<args::kSongTargetArgs, arms::enqueue>, Runs::InPlace, kCoreErrorsAs500},
    {"cancel_analysis", with_args<args::kSongTargetArgs, arms::cancel_analysis>, Runs::InPlace,
     kCoreErrorsAs500},
    {"reanalyze_full", with_args<args::kSongTargetArgs, arms::reanalyze_full>, Runs::InPlace,
     kCoreErrorsAs500},
    {"reanalyze_force_transcribe",
     with_args<args::kSongTargetArgs, arms::reanalyze_force_transcribe>, Runs::InPlace,
     kCoreErrorsAs500},
    {"delete_song_cache", with_args<args::kSongTargetArgs, arms::delete_song_cache>, Runs::InPlace,
     kCoreErrorsAs500},
    {"realign", with_args<args::kSongTargetLanguageArgs, arms::realign>, Runs::InPlace,
     kCoreErrorsAs500},
    {"reanalyze_transcript", with_args<args::kSongTargetLanguageArgs, arms::reanalyze_transcript>,
     Runs::InPlace, kCoreErrorsAs500},
    {"refresh_metadata", with_args<args::kSongTargetArgs, arms::refresh_metadata>,
     Runs::BlockingPool, kCoreErrorsAs500},
    {"load_analysis_queue", arms::load_analysis_queue, Runs::InPlace},
    {"load_lyrics", with_args<core::decode_file_hash_args, arms::load_lyrics>, Runs::InPlace},
    {"save_lyrics", with_args<args::kSaveLyricsArgs, arms::save_lyrics>, Runs::InPlace,
     kCoreErrorsAs400},
    {"provide_lrc", with_args<args::kProvideLrcArgs, arms::provide_lrc>, Runs::InPlace,
     kCoreErrorsAs400},
    {"apply_timed_lyrics", with_args<args::kLrcTextArgs, arms::apply_timed_lyrics>, Runs::InPlace,
     kCoreErrorsAs400},
    {"align_lrc_lyrics", with_args<args::kLrcTextArgs, arms::align_lrc_lyrics>, Runs::InPlace,
     kCoreErrorsAs400},
    {"load_sidecar_lrc", with_args<core::decode_file_hash_args, arms::load_sidecar_lrc>,
     Runs::BlockingPool},
    {"search_lrclib_lyrics", with_args<core::decode_file_hash_args, arms::search_lrclib_lyrics>,
     Runs::BlockingPool},
    {"load_playback_queue", arms::load_playback_queue, Runs::InPlace, kCoreErrorsAs500},
    {"add_playback_queue_entry",
     with_args<core::decode_add_queue_entry_args, arms::add_playback_queue_entry>, Runs::InPlace,
     kCoreErrorsAs400},
    {"move_playback_queue_entry",
     with_args<core::decode_move_queue_entry_args, arms::move_playback_queue_entry>, Runs::InPlace,
     kCoreErrorsAs400},
    {"remove_playback_queue_entry",
     with_args<core::decode_remove_queue_entry_args, arms::remove_playback_queue_entry>,
     Runs::InPlace, kCoreErrorsAs500},
    {"clear_playback_queue", arms::clear_playback_queue, Runs::InPlace, kCoreErrorsAs500},
    {"request_queue_playback",
     with_args<args::read_queue_playback_args, arms::request_queue_playback>, Runs::InPlace},
    {"load_playback_session", arms::load_playback_session, Runs::InPlace, kCoreErrorsAs500},
    {"save_playback_session",
     with_args<core::decode_save_playback_session_args, arms::save_playback_session>, Runs::InPlace,
     kCoreErrorsAs400},
    {"load_playback_status", arms::load_playback_status, Runs::InPlace, kCoreErrorsAs500},
    {"set_playback_status", with_args<core::decode_playback_status, arms::set_playback_status>,
     Runs::InPlace, kCoreErrorsAs500},
    {"load_playback_progress", arms::load_playback_progress, Runs::InPlace, kCoreErrorsAs500},
    {"set_playback_progress",
     with_args<core::decode_playback_progress, arms::set_playback_progress>, Runs::InPlace,
     kCoreErrorsAs500},
    {"load_playback_options", arms::load_playback_options, Runs::InPlace, kCoreErrorsAs500},
    {"set_playback_options", with_args<core::decode_playback_options, arms::set_playback_options>,
     Runs::InPlace, kCoreErrorsAs500},
    {"request_playback_command",
     with_args<core::decode_playback_command_args, arms::request_playback_command>, Runs::InPlace},
    {"request_playback_control",
     with_args<core::decode_playback_control, arms::request_playback_control>, Runs::InPlace,
     kCoreErrorsAs500},
    {"load_remote_microphones", arms::load_remote_microphones, Runs::InPlace, kCoreErrorsAs500},
    {"set_remote_microphones",
     with_args<core::decode_set_remote_microphones_args, arms::set_remote_microphones>,
     Runs::InPlace, kCoreErrorsAs500},
    {"load_transcript", with_args<core::decode_file_hash_args, arms::load_transcript>,
     Runs::InPlace, kCoreErrorsAs500},
    {"get_audio_paths", with_args<core::decode_file_hash_args, arms::get_audio_paths>,
     Runs::BlockingPool, kCoreErrorsAs500},
    {"ensure_playable_source_video",
     with_args<core::decode_file_hash_args, arms::ensure_playable_source_video>, Runs::BlockingPool,
     kCoreErrorsAs500},
    {"export_song_kvx", with_args<args::kExportSongKvxArgs, arms::export_song_kvx>,
     Runs::BlockingPool, kCoreErrorsAs400},
    {"shift_tempo", with_args<core::decode_shift_tempo_args, arms::shift_tempo>, Runs::OwnThread},
    {"shift_key", with_args<core::decode_shift_key_args, arms::shift_key>, Runs::OwnThread},
    {"ensure_mp3_stems", with_args<core::decode_file_hash_args, arms::ensure_mp3_stems>,
     Runs::OwnThread},
    {"fetch_pixabay_videos", with_args<args::kFetchStockVideosArgs, arms::fetch_pixabay_videos>,
     Runs::OwnThread},
    {"add_custom_background_url",
     with_args<args::kAddCustomBackgroundUrlArgs, arms::add_custom_background_url>, Runs::InPlace,
     kCoreErrorsAs400},
    {"remove_custom_background",
     with_args<args::kCustomBackgroundIdArgs, arms::remove_custom_background>, Runs::InPlace,
     kCoreErrorsAs400},
    {"load_custom_background_shader",
     with_args<args::kCustomBackgroundIdArgs, arms::load_custom_background_shader>, Runs::InPlace,
     kCoreErrorsAs400},
    {"resolve_custom_background_path",
     with_args<args::kCustomBackgroundIdArgs, arms::resolve_custom_background_path>, Runs::InPlace,
     kCoreErrorsAs400},
    {"load_profiles", arms::load_profiles, Runs::InPlace},
    {"create_profile", with_args<args::kNameArgs, arms::create_profile>, Runs::InPlace,
     kCoreErrorsAs500},
    {"switch_profile", with_args<args::kNameArgs, arms::switch_profile>, Runs::InPlace,
     kCoreErrorsAs500},
    {"delete_profile", with_args<args::kNameArgs, arms::delete_profile>, Runs::InPlace,
     kCoreErrorsAs500},
    {"add_score", with_args<args::kAddScoreArgs, arms::add_score>, Runs::InPlace, kCoreErrorsAs500},
}};

// Shorter names first, equal lengths by content: a lookup compares lengths before bytes.
constexpr bool name_before(std::string_view a, std::string_view b) {
  // The sort and the search must both use this order, or the search would miss names that are in
  // the table. Among the names of nine bytes it gives add_score, clear_all, plex_ping, shift_key;
  // is_ready, with eight, comes before all of them, and load_songs, with ten, after. Equal names
  // are before each other in neither direction, as std::sort and std::lower_bound require.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Sorts pointers instead of rows, so that command_table keeps the grouped order. A name used twice
// is not rejected here: both rows would stand side by side and a lookup would reach just one of
// them.
constexpr std::array<const CommandSpec*, kCommands.size()> sorted_commands() {
  std::array<const CommandSpec*, kCommands.size()> sorted{};
  // The addresses can be taken while compiling because kCommands has static storage; a local copy
  // of the table would leave the pointers dangling.
  for (std::size_t i = 0; i < kCommands.size(); ++i) sorted[i] = &kCommands[i];
  std::sort(sorted.begin(), sorted.end(), [](const CommandSpec* a, const CommandSpec* b) {
    return name_before(a->name, b->name);
  });
  return sorted;
}

// Being constexpr, this makes the compiler do the sorting, so the first lookup costs no more than
// later ones and threads cannot meet a half-sorted index.
constexpr auto kByName = sorted_commands();

}  // namespace

// The span refers to the table itself and copies nothing, so a caller may keep it, or a pointer to
// a row, for as long as the program runs.
std::span<const CommandSpec> command_table() {
  return kCommands;
}

// A binary search, so a name among the 76 is settled in at most seven steps, most of them
// comparing lengths alone when the lengths differ. An unknown name is an ordinary result, null,
// which the caller must check before using the row.
const CommandSpec* find_command(std::string_view name) noexcept {
  // Finds the first name that does not come before the wanted one, which is not yet a match.
  // Looking for "plex_pong" passes plex_ping and stops at shift_key, the next name of nine bytes.
  const auto found = std::lower_bound(
      kByName.begin(), kByName.end(), name,
      [](const CommandSpec* spec, std::string_view key) { return name_before(spec->name, key); });
  // The end has to be tested first, since it must not be dereferenced: a name of 31 bytes is
  // longer than every name in the table and lands there. The comparison of the names then turns
  // away near misses such as "plex_pong", and also an empty name, which stops at the first entry.
  if (found == kByName.end() || (*found)->name != name) return nullptr;
  return *found;
}

}  // namespace quill::api
