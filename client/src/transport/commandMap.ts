// Every command the front end calls, with the argument object it sends and the result it reads.
import type { BridgeChannel } from "./bridge";
import type {
  AnalysisQueue,
  AppConfig,
  CacheStats,
  CachePaths,
  HealthAnswer,
  JellyfinLoginResult,
  NavidromeLoginResult,
  PlexPinPollResult,
  PlexPinStart,
  PlexServer,
  LibraryMenuItems,
  LibrarySource,
  LoadSongsParams,
  LrclibCandidate,
  LyricsFile,
  MediaEndpoint,
  PlaybackQueueEntry,
  PlaybackSession,
  ProfileStore,
  ReconcileResult,
  RemoteControlInfo,
  SidecarLrc,
  Song,
  SongsMeta,
  SongsStore,
  SongTarget,
  Transcript,
  WindowState,
} from "@/records/types";

type None = Record<string, never>;
type Cmd<A, R> = { args: A; result: R };
type TargetArgs = { target: SongTarget };
type TargetLanguageArgs = { target: SongTarget; language?: string };
type HashArgs = { fileHash: string };

export interface CommandMap {
  // Shell commands of the desktop window.
  frontend_ready: Cmd<None, null>;
  window_immersive: Cmd<None, boolean>;
  minimize_window: Cmd<None, null>;
  load_window_state: Cmd<{ label: string }, WindowState>;
  track_window_state: Cmd<{ label: string }, null>;
  import_custom_background: Cmd<{ path: string; originalName: string; name: string }, AppConfig>;
  get_media_endpoint: Cmd<None, MediaEndpoint>;
  remote_control_info: Cmd<None, RemoteControlInfo>;
  list_microphones: Cmd<{ combineChannels?: boolean }, unknown[]>;
  start_mic_capture: Cmd<
    { captureId: string; preferred?: string | null; options: { emit_audio: boolean }; onSamples: BridgeChannel },
    string
  >;
  set_mic_monitoring: Cmd<{ captureId: string; enabled: boolean }, null>;
  stop_mic_capture: Cmd<{ captureId: string }, null>;

  // Facade: configuration, library, cache, sources, setup.
  is_ready: Cmd<None, boolean>;
  trigger_setup: Cmd<{ dataPath?: string; cachePaths?: CachePaths }, null>;
  load_config: Cmd<None, AppConfig>;
  save_config: Cmd<{ config: AppConfig }, AppConfig>;
  load_interface_language: Cmd<None, string | null>;
  set_library_source: Cmd<{ source: LibrarySource }, AppConfig>;
  clear_library_source: Cmd<None, AppConfig>;
  trigger_scan: Cmd<None, null>;
  reconcile_cache: Cmd<None, ReconcileResult>;
  load_songs: Cmd<{ params: LoadSongsParams }, SongsStore>;
  load_songs_by_hashes: Cmd<{ fileHashes: string[] }, Song[]>;
  load_songs_meta: Cmd<None, SongsMeta>;
  load_library_menu_items: Cmd<None, LibraryMenuItems>;
  calculate_cache_stats: Cmd<None, CacheStats>;
  clear_videos_command: Cmd<None, null>;
  clear_models_command: Cmd<None, null>;
  clear_all: Cmd<None, null>;
  jellyfin_login: Cmd<{ baseUrl: string; username: string; password: string }, JellyfinLoginResult>;
  jellyfin_ping: Cmd<None, HealthAnswer>;
  navidrome_login: Cmd<{ baseUrl: string; username: string; password: string }, NavidromeLoginResult>;
  navidrome_ping: Cmd<None, HealthAnswer>;
  plex_begin_pin: Cmd<{ clientId?: string }, PlexPinStart>;
  plex_poll_pin: Cmd<{ pinId: string; clientId: string }, PlexPinPollResult>;
  plex_manual_login: Cmd<{ baseUrl: string; accessToken: string; clientId?: string }, PlexServer>;
  plex_ping: Cmd<None, HealthAnswer>;

  // Facade: analysis and lyrics.
  enqueue: Cmd<TargetArgs, number>;
  cancel_analysis: Cmd<TargetArgs, number>;
  reanalyze_full: Cmd<TargetArgs, number>;
  reanalyze_force_transcribe: Cmd<TargetArgs, number>;
  delete_song_cache: Cmd<TargetArgs, number>;
  realign: Cmd<TargetLanguageArgs, number>;
  reanalyze_transcript: Cmd<TargetLanguageArgs, number>;
  refresh_metadata: Cmd<TargetArgs, number>;
  load_analysis_queue: Cmd<None, AnalysisQueue>;
  load_lyrics: Cmd<HashArgs, LyricsFile | null>;
  save_lyrics: Cmd<{ fileHash: string; lines: string[] }, unknown>;
  provide_lrc: Cmd<{ fileHash: string; lrcText: string; separateStems: boolean }, unknown>;
  apply_timed_lyrics: Cmd<{ fileHash: string; lrcText: string }, unknown>;
  align_lrc_lyrics: Cmd<{ fileHash: string; lrcText: string }, unknown>;
  load_sidecar_lrc: Cmd<HashArgs, SidecarLrc | null>;
  search_lrclib_lyrics: Cmd<HashArgs, LrclibCandidate[]>;

  // Facade: media, transforms, bundles, backgrounds, profiles.
  load_transcript: Cmd<HashArgs, Transcript>;
  get_audio_paths: Cmd<HashArgs, unknown>;
  ensure_playable_source_video: Cmd<HashArgs, unknown>;
  ensure_mp3_stems: Cmd<HashArgs, unknown>;
  export_song_kvx: Cmd<{ fileHash: string; destDir?: string }, string>;
  shift_tempo: Cmd<{ fileHash: string; tempo: number }, null>;
  shift_key: Cmd<{ fileHash: string; key: string; pitchRatio: number; keyOffset: number }, null>;
  fetch_pixabay_videos: Cmd<{ flavor: string }, unknown>;
  add_custom_background_url: Cmd<{ name: string; url: string }, AppConfig>;
  remove_custom_background: Cmd<{ id: string }, AppConfig>;
  load_custom_background_shader: Cmd<{ id: string }, unknown>;
  resolve_custom_background_path: Cmd<{ id: string }, unknown>;
  load_profiles: Cmd<None, ProfileStore>;
  create_profile: Cmd<{ name: string }, null>;
  switch_profile: Cmd<{ name: string }, null>;
  delete_profile: Cmd<{ name: string }, null>;
  add_score: Cmd<{ songHash: string; score: number; profile: string | null }, null>;

  // Facade: playback state.
  load_playback_queue: Cmd<None, PlaybackQueueEntry[]>;
  add_playback_queue_entry: Cmd<
    { fileHash: string; tempo: number; keyOffset: number; addToFront: boolean },
    PlaybackQueueEntry[]
  >;
  move_playback_queue_entry: Cmd<{ id: string; targetIndex: number }, PlaybackQueueEntry[]>;
  remove_playback_queue_entry: Cmd<{ id: string }, PlaybackQueueEntry[]>;
  clear_playback_queue: Cmd<None, PlaybackQueueEntry[]>;
  request_queue_playback: Cmd<Record<string, unknown>, null>;
  load_playback_session: Cmd<None, PlaybackSession | null>;
  save_playback_session: Cmd<{ session: PlaybackSession }, PlaybackSession>;
  load_playback_status: Cmd<None, unknown>;
  set_playback_status: Cmd<
    { active: boolean; paused: boolean; finished: boolean; hasNext: boolean; sessionPlayback: boolean },
    null
  >;
  load_playback_progress: Cmd<None, unknown>;
  set_playback_progress: Cmd<Record<string, unknown>, null>;
  load_playback_options: Cmd<None, unknown>;
  set_playback_options: Cmd<Record<string, unknown>, null>;
  request_playback_command: Cmd<{ command: "pause" | "resume" | "next" | "exit" }, null>;
  request_playback_control: Cmd<Record<string, unknown>, null>;
  load_remote_microphones: Cmd<None, unknown>;
  set_remote_microphones: Cmd<{ microphones: unknown[] }, null>;
}

export type CommandName = keyof CommandMap;
export type CommandArgs<N extends CommandName> = CommandMap[N]["args"];
export type CommandResult<N extends CommandName> = CommandMap[N]["result"];

/** The twelve names that the desktop shell answers itself; every other name goes to the facade. */
export const shellCommandNames: ReadonlySet<string> = new Set([
  "frontend_ready",
  "window_immersive",
  "minimize_window",
  "load_window_state",
  "track_window_state",
  "import_custom_background",
  "get_media_endpoint",
  "remote_control_info",
  "list_microphones",
  "start_mic_capture",
  "set_mic_monitoring",
  "stop_mic_capture",
]);
