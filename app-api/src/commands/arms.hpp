/*
 * Declares the functions that carry out the commands, so that one command table can reach bodies
 * spread over several source files. For a command with arguments, with_args reads the payload,
 * answers a refused one itself and calls the body only with what was read; a body without
 * arguments already has the Arm signature. A body returns either its finished answer or
 * BlockingWork, whose result becomes the answer later. Work that outlives the call must take its
 * own reference to the host from the context.
 */
#pragma once

#include "args/arguments.hpp"
#include "commands/command.hpp"
#include "config/app_config.hpp"
#include "playback/arguments.hpp"
#include "playback/records.hpp"

// The body of each command, named as the command. A body that takes arguments gets them typed,
// read by the reader its row of the command table names. Each may be called from any thread.
namespace quill::api::arms {

// config_commands.cpp: configuration, library, cache, and Jellyfin and Navidrome sign-in
ArmOutcome is_ready(CommandContext& call);
ArmOutcome load_config(CommandContext& call);
// Redacted credentials are restored from the stored settings, and both window geometries are kept,
// inside the same update that stores the new config, so no other save can slip in between. The
// whole library is queued only when auto_analyze goes from off to on; saving again with it on
// queues nothing.
ArmOutcome save_config(CommandContext& call, core::SaveConfigArgs a);
// Answers null when the settings hold no language.
ArmOutcome load_interface_language(CommandContext& call);
// The source is checked before the update, and a CoreError from that check becomes a 400 with the
// settings unchanged. The scan starts only after the save, so it finds the new source.
ArmOutcome set_library_source(CommandContext& call, args::SetLibrarySourceArgs a);
// Drops last_folder along with the source and, unlike set_library_source, starts no scan.
ArmOutcome clear_library_source(CommandContext& call);
// Answers null. A scan that fails is reported by the scan-error event, not by this answer.
ArmOutcome trigger_scan(CommandContext& call);
// Returns BlockingWork, so nothing is reconciled until the runtime runs it.
ArmOutcome reconcile_cache(CommandContext& call);
ArmOutcome load_songs(CommandContext& call, args::LoadSongsArgs a);
ArmOutcome load_songs_by_hashes(CommandContext& call, args::LoadSongsByHashesArgs a);
ArmOutcome load_songs_meta(CommandContext& call);
ArmOutcome load_library_menu_items(CommandContext& call);
ArmOutcome calculate_cache_stats(CommandContext& call);
ArmOutcome clear_videos_command(CommandContext& call);
ArmOutcome clear_models_command(CommandContext& call);
// Clears the models, then the videos; an exception from the first step leaves the videos
// untouched.
ArmOutcome clear_all(CommandContext& call);
ArmOutcome jellyfin_login(CommandContext& call, args::LoginArgs a);
ArmOutcome jellyfin_ping(CommandContext& call);
ArmOutcome navidrome_login(CommandContext& call, args::LoginArgs a);
ArmOutcome navidrome_ping(CommandContext& call);

// plex_commands.cpp: Plex sign-in
ArmOutcome plex_begin_pin(CommandContext& call, args::PlexBeginPinArgs a);
ArmOutcome plex_poll_pin(CommandContext& call, args::PlexPollPinArgs a);
ArmOutcome plex_manual_login(CommandContext& call, args::PlexManualLoginArgs a);
ArmOutcome plex_ping(CommandContext& call);

// setup_command.cpp: the first-run setup
ArmOutcome trigger_setup(CommandContext& call, args::TriggerSetupArgs a);

// analysis_commands.cpp: analysis
ArmOutcome enqueue(CommandContext& call, args::SongTargetArgs a);
// Skips the toolchain check that enqueue makes, so it also works where the toolchain is not
// installed.
ArmOutcome cancel_analysis(CommandContext& call, args::SongTargetArgs a);
ArmOutcome reanalyze_full(CommandContext& call, args::SongTargetArgs a);
ArmOutcome reanalyze_force_transcribe(CommandContext& call, args::SongTargetArgs a);
ArmOutcome delete_song_cache(CommandContext& call, args::SongTargetArgs a);
// The toolchain is checked before any song is touched. An absent language is passed on as an empty
// optional.
ArmOutcome realign(CommandContext& call, args::SongTargetLanguageArgs a);
ArmOutcome reanalyze_transcript(CommandContext& call, args::SongTargetLanguageArgs a);
// The returned work owns the target, moved into it, because the arguments are gone by the time it
// runs.
ArmOutcome refresh_metadata(CommandContext& call, args::SongTargetArgs a);
ArmOutcome load_analysis_queue(CommandContext& call);

// lyrics_commands.cpp: lyrics
ArmOutcome load_lyrics(CommandContext& call, core::FileHashArgs a);
ArmOutcome save_lyrics(CommandContext& call, args::SaveLyricsArgs a);
ArmOutcome provide_lrc(CommandContext& call, args::ProvideLrcArgs a);
ArmOutcome apply_timed_lyrics(CommandContext& call, args::LrcTextArgs a);
ArmOutcome align_lrc_lyrics(CommandContext& call, args::LrcTextArgs a);
ArmOutcome load_sidecar_lrc(CommandContext& call, core::FileHashArgs a);
ArmOutcome search_lrclib_lyrics(CommandContext& call, core::FileHashArgs a);

// playback_commands.cpp: the shared playback state
ArmOutcome load_playback_queue(CommandContext& call);
ArmOutcome add_playback_queue_entry(CommandContext& call, core::AddQueueEntryArgs a);
ArmOutcome move_playback_queue_entry(CommandContext& call, core::MoveQueueEntryArgs a);
ArmOutcome remove_playback_queue_entry(CommandContext& call, core::RemoveQueueEntryArgs a);
ArmOutcome clear_playback_queue(CommandContext& call);
// A null payload arrives here as an empty player list; a fifth player or a text over 256 bytes is
// refused before the body is called.
ArmOutcome request_queue_playback(CommandContext& call, args::QueuePlaybackArgs a);
ArmOutcome load_playback_session(CommandContext& call);
ArmOutcome save_playback_session(CommandContext& call, core::SavePlaybackSessionArgs a);
ArmOutcome load_playback_status(CommandContext& call);
ArmOutcome set_playback_status(CommandContext& call, core::PlaybackStatus a);
ArmOutcome load_playback_progress(CommandContext& call);
ArmOutcome set_playback_progress(CommandContext& call, core::PlaybackProgress a);
ArmOutcome load_playback_options(CommandContext& call);
ArmOutcome set_playback_options(CommandContext& call, core::PlaybackOptions a);
ArmOutcome request_playback_command(CommandContext& call, core::PlaybackCommandArgs a);
ArmOutcome request_playback_control(CommandContext& call, core::PlaybackControl a);
ArmOutcome load_remote_microphones(CommandContext& call);
ArmOutcome set_remote_microphones(CommandContext& call, core::SetRemoteMicrophonesArgs a);

// media_commands.cpp: a song's media, its transforms and its bundle
ArmOutcome load_transcript(CommandContext& call, core::FileHashArgs a);
ArmOutcome get_audio_paths(CommandContext& call, core::FileHashArgs a);
ArmOutcome ensure_playable_source_video(CommandContext& call, core::FileHashArgs a);
ArmOutcome export_song_kvx(CommandContext& call, args::ExportSongKvxArgs a);
ArmOutcome shift_tempo(CommandContext& call, core::ShiftTempoArgs a);
ArmOutcome shift_key(CommandContext& call, core::ShiftKeyArgs a);
ArmOutcome ensure_mp3_stems(CommandContext& call, core::FileHashArgs a);

// background_commands.cpp: backgrounds and stock videos
ArmOutcome fetch_pixabay_videos(CommandContext& call, args::FetchStockVideosArgs a);
// Answers with the whole settings as encoded for the page, as remove_custom_background does, not
// with the new entry alone.
ArmOutcome add_custom_background_url(CommandContext& call, args::AddCustomBackgroundUrlArgs a);
ArmOutcome remove_custom_background(CommandContext& call, args::CustomBackgroundIdArgs a);
ArmOutcome load_custom_background_shader(CommandContext& call, args::CustomBackgroundIdArgs a);
ArmOutcome resolve_custom_background_path(CommandContext& call, args::CustomBackgroundIdArgs a);

// profile_commands.cpp: singer profiles and scores
ArmOutcome load_profiles(CommandContext& call);
ArmOutcome create_profile(CommandContext& call, args::NameArgs a);
ArmOutcome switch_profile(CommandContext& call, args::NameArgs a);
ArmOutcome delete_profile(CommandContext& call, args::NameArgs a);
// The song hash has passed the file hash codec by the time the body runs, and the score is an
// unsigned 32-bit number.
ArmOutcome add_score(CommandContext& call, args::AddScoreArgs a);

}  // namespace quill::api::arms
