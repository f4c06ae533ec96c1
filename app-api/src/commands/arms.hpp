#pragma once

#include "commands/command.hpp"

// The body of each command, named as the command. Each may be called from any thread.
namespace quill::api::arms {

// config_commands.cpp: configuration, library, cache and media-server sign-in
ArmOutcome is_ready(CommandContext& call);
ArmOutcome load_config(CommandContext& call);
ArmOutcome save_config(CommandContext& call);
ArmOutcome load_interface_language(CommandContext& call);
ArmOutcome set_library_source(CommandContext& call);
ArmOutcome clear_library_source(CommandContext& call);
ArmOutcome trigger_scan(CommandContext& call);
ArmOutcome reconcile_cache(CommandContext& call);
ArmOutcome load_songs(CommandContext& call);
ArmOutcome load_songs_by_hashes(CommandContext& call);
ArmOutcome load_songs_meta(CommandContext& call);
ArmOutcome load_library_menu_items(CommandContext& call);
ArmOutcome calculate_cache_stats(CommandContext& call);
ArmOutcome clear_videos_command(CommandContext& call);
ArmOutcome clear_models_command(CommandContext& call);
ArmOutcome clear_all(CommandContext& call);
ArmOutcome jellyfin_login(CommandContext& call);
ArmOutcome jellyfin_ping(CommandContext& call);
ArmOutcome navidrome_login(CommandContext& call);
ArmOutcome navidrome_ping(CommandContext& call);
ArmOutcome plex_begin_pin(CommandContext& call);
ArmOutcome plex_poll_pin(CommandContext& call);
ArmOutcome plex_manual_login(CommandContext& call);
ArmOutcome plex_ping(CommandContext& call);

// setup_command.cpp: the first-run setup
ArmOutcome trigger_setup(CommandContext& call);

// analysis_commands.cpp: analysis
ArmOutcome enqueue(CommandContext& call);
ArmOutcome cancel_analysis(CommandContext& call);
ArmOutcome reanalyze_full(CommandContext& call);
ArmOutcome reanalyze_force_transcribe(CommandContext& call);
ArmOutcome delete_song_cache(CommandContext& call);
ArmOutcome realign(CommandContext& call);
ArmOutcome reanalyze_transcript(CommandContext& call);
ArmOutcome refresh_metadata(CommandContext& call);
ArmOutcome load_analysis_queue(CommandContext& call);

// lyrics_commands.cpp: lyrics
ArmOutcome load_lyrics(CommandContext& call);
ArmOutcome save_lyrics(CommandContext& call);
ArmOutcome provide_lrc(CommandContext& call);
ArmOutcome apply_timed_lyrics(CommandContext& call);
ArmOutcome align_lrc_lyrics(CommandContext& call);
ArmOutcome load_sidecar_lrc(CommandContext& call);
ArmOutcome search_lrclib_lyrics(CommandContext& call);

// playback_commands.cpp: the shared playback state
ArmOutcome load_playback_queue(CommandContext& call);
ArmOutcome add_playback_queue_entry(CommandContext& call);
ArmOutcome move_playback_queue_entry(CommandContext& call);
ArmOutcome remove_playback_queue_entry(CommandContext& call);
ArmOutcome clear_playback_queue(CommandContext& call);
ArmOutcome request_queue_playback(CommandContext& call);
ArmOutcome load_playback_session(CommandContext& call);
ArmOutcome save_playback_session(CommandContext& call);
ArmOutcome load_playback_status(CommandContext& call);
ArmOutcome set_playback_status(CommandContext& call);
ArmOutcome load_playback_progress(CommandContext& call);
ArmOutcome set_playback_progress(CommandContext& call);
ArmOutcome load_playback_options(CommandContext& call);
ArmOutcome set_playback_options(CommandContext& call);
ArmOutcome request_playback_command(CommandContext& call);
ArmOutcome request_playback_control(CommandContext& call);
ArmOutcome load_remote_microphones(CommandContext& call);
ArmOutcome set_remote_microphones(CommandContext& call);

// media_commands.cpp: a song's media, its transforms and its bundle
ArmOutcome load_transcript(CommandContext& call);
ArmOutcome get_audio_paths(CommandContext& call);
ArmOutcome ensure_playable_source_video(CommandContext& call);
ArmOutcome export_song_kvx(CommandContext& call);
ArmOutcome shift_tempo(CommandContext& call);
ArmOutcome shift_key(CommandContext& call);
ArmOutcome ensure_mp3_stems(CommandContext& call);

// background_commands.cpp: backgrounds and stock videos
ArmOutcome fetch_pixabay_videos(CommandContext& call);
ArmOutcome add_custom_background_url(CommandContext& call);
ArmOutcome remove_custom_background(CommandContext& call);
ArmOutcome load_custom_background_shader(CommandContext& call);
ArmOutcome resolve_custom_background_path(CommandContext& call);

// profile_commands.cpp: singer profiles and scores
ArmOutcome load_profiles(CommandContext& call);
ArmOutcome create_profile(CommandContext& call);
ArmOutcome switch_profile(CommandContext& call);
ArmOutcome delete_profile(CommandContext& call);
ArmOutcome add_score(CommandContext& call);

}  // namespace quill::api::arms
