// Records that cross the command transport, as the command facade writes and reads them.
// Units that are easy to confuse carry distinct types.

declare const unit: unique symbol;
export type Seconds = number & { readonly [unit]?: "seconds" };
export type Semitones = number & { readonly [unit]?: "semitones" };
export type Bytes = number & { readonly [unit]?: "bytes" };

export type TranscriptSource = "Lyrics" | "Generated" | "Usdx" | "Lrc";

export type SongOrigin =
  | { kind: "local_file" }
  | { kind: "plex" | "jellyfin" | "navidrome"; item_id: string };

export interface Song {
  path: string;
  file_hash: string;
  title: string;
  artist: string;
  album: string;
  duration_secs: Seconds;
  album_art_path: string | null;
  is_analyzed: boolean;
  language: string | null;
  transcript_source: TranscriptSource | null;
  key: string | null;
  override_key: string | null;
  tempo: number;
  key_offset: Semitones;
  is_video: boolean;
  usdx: unknown;
  origin: SongOrigin;
  no_stems: boolean;
}

export interface SongsMeta {
  count: number;
  folder: string;
  processed_count: number;
  songs_count: number;
  videos_count: number;
  analyzed_count: number;
  /** Whether the library is still being filled (its newest scan, or an import); absent: not told. */
  scanning?: boolean;
  /** The song files the newest scan could not read, once it has ended. */
  unreadable_count?: number;
  /** Why the newest scan failed, once it has ended so, until the next scan starts. */
  scan_error?: string;
}

export interface SongsStore {
  folder: string;
  count: number;
  processed: Song[];
  processed_count: number;
  analyzed_count: number;
  analysis_busy_count: number;
}

export interface LibraryMenuFilters {
  artist: string | null;
  album: string | null;
  playlist: string | null;
  query: string | null;
  status: string | null;
  transcript_source: string | null;
  search: string | null;
  folder: string | null;
}

export type SortColumn = "title" | "artist" | "album" | "duration" | "status";
export type SortDirection = "ascending" | "descending";
export interface SongSort {
  column: SortColumn;
  direction: SortDirection;
}

export interface LoadSongsParams {
  search: string | null;
  filters: LibraryMenuFilters;
  sort: SongSort[] | null;
  skip: number;
  take: number;
}

export type SongTarget = { kind: "hashes"; hashes: string[] } | { kind: "filter"; filters: LibraryMenuFilters };

export interface LibraryMenuItem {
  value: string;
  label: string;
  count: number;
  queuedCount: number;
  analysingCount: number;
  analysedCount: number;
  depth?: number;
}

export interface LibraryMenuItems {
  hot: LibraryMenuItem[];
  no_metadata: LibraryMenuItem[];
  artists: LibraryMenuItem[];
  albums: LibraryMenuItem[];
  playlists: LibraryMenuItem[];
  folders: LibraryMenuItem[];
}

export type QueuedStatus = "Queued" | { Analyzing: number } | { Failed: string };
export interface AnalysisQueue {
  entries: Record<string, QueuedStatus>;
}

export interface ScoreRecord {
  profile: string;
  song_hash: string;
  score: number;
  played_at: number;
}
export interface ProfileStore {
  active: string | null;
  profiles: string[];
  scores: ScoreRecord[];
}

export interface CacheStats {
  songs_bytes: Bytes;
  videos_bytes: Bytes;
  models_bytes: Bytes;
  other_bytes: Bytes;
  clearable_videos_bytes: Bytes;
}

export interface CachePaths {
  songs: string | null;
  videos: string | null;
  models: string | null;
  vendor: string | null;
}

export type LibrarySource = { kind: "folder"; path: string } | PlexSource | JellyfinSource | NavidromeSource;

export type PlayerColor = "rose" | "fuchsia" | "amber" | "emerald";

export interface PlaybackPlayer {
  id: string;
  profile: string | null;
  microphoneId: string;
  color: PlayerColor;
}

/**
 * The persisted settings. Every field may be unset; fields this page does not know (window
 * states among them) ride along untouched and go back on save.
 */
export interface AppConfig {
  data_path?: string | null;
  cache_paths?: CachePaths | null;
  library_source?: LibrarySource | null;
  language?: string | null;
  dark_mode?: boolean | null;
  fullscreen?: boolean | null;
  playback_mode?: string | null;
  song_list_view?: string | null;
  song_list_sort?: SongSort[] | null;
  mic_active?: boolean | null;
  mic_monitoring?: boolean | null;
  mic_monitor_gain?: number | null;
  mic_latency_compensation_sec?: number | null;
  combine_multi_channel?: boolean | null;
  multiplayer_combine_multi_channel?: boolean | null;
  preferred_mic?: string | null;
  multiplayer_players?: PlaybackPlayer[] | null;
  pitch_graph_scale?: number | null;
  auto_continue_queue?: boolean | null;
  [key: string]: unknown;
}

/** One music library of a Plex server. */
export interface PlexSection {
  id: string;
  title: string;
}

/** A verified Plex server, as the sign-in offers it. */
export interface PlexServer {
  server_url: string;
  server_name: string;
  server_id: string;
  username: string;
  access_token: string;
  client_id: string;
  sections: PlexSection[];
  owned: boolean;
}

export interface PlexPinStart {
  pin_id: string;
  code: string;
  client_id: string;
  auth_url: string;
  expires_in: number;
}

export interface PlexPinPollResult {
  authorized: boolean;
  servers: PlexServer[];
}

/** The Plex library source as the settings hold it. */
export interface PlexSource {
  kind: "plex";
  base_url: string;
  server_name: string;
  machine_id: string;
  username: string;
  access_token: string;
  client_id: string;
  section_ids: string[];
}

export interface HealthAnswer {
  reachable: boolean;
  server_name?: string | null;
  version?: string | null;
  server_id?: string | null;
  error?: string | null;
}

export interface ReconcileResult {
  matched: number;
  updated: number;
  skipped: number;
}

export interface LineWindow {
  start: Seconds;
  end: Seconds;
}
export interface LyricsFile {
  lines: string[];
  windows?: LineWindow[] | null;
}

export interface LrclibCandidate {
  track_name: string;
  artist_name: string;
  album_name?: string | null;
  duration_secs: Seconds;
  lines: string[];
  synced_lyrics: string | null;
}

export interface SidecarLrc {
  text: string;
  file_name: string;
  kind: "lrc" | "elrc";
}

export interface Transcript {
  segments?: { text?: string }[];
  [key: string]: unknown;
}

export interface PlaybackQueueEntry {
  id: string;
  song: Song;
  tempo: number;
  keyOffset: Semitones;
}

export interface PlaybackSession {
  song: Song;
  queuePlayback?: boolean;
  playbackId?: string | null;
  players?: PlaybackPlayer[] | null;
}

export interface ShiftDone {
  file_hash: string;
  key: string | null;
  tempo: number | null;
  error: string | null;
}

export interface SetupProgress {
  step: string;
  percent: number;
  action: string;
}

export interface WindowState {
  width: number | null;
  height: number | null;
  maximized: boolean;
}

export interface MediaEndpoint {
  port: number;
  session_token: string;
}

export interface RemoteControlInfo {
  url: string | null;
  qrSvg: string | null;
}

export interface ServerFlags {
  dataPathPinned: boolean;
  libraryPinned: boolean;
}

/** The Jellyfin library source as the settings hold it (the token arrives redacted). */
export interface JellyfinSource {
  kind: "jellyfin";
  base_url: string;
  user_id: string;
  username: string;
  access_token: string;
  device_id: string;
  library_ids: string[];
}

/** The Navidrome library source as the settings hold it (the password arrives redacted). */
export interface NavidromeSource {
  kind: "navidrome";
  base_url: string;
  username: string;
  password: string;
}

/** One library of a Jellyfin account. */
export interface JellyfinLibrary {
  id: string;
  name: string;
  collection_type: string | null;
}

/** A Jellyfin sign-in; `libraries_error` says why the libraries could not be listed. */
export interface JellyfinLoginResult {
  server_url: string;
  server_name: string | null;
  user_id: string;
  username: string;
  access_token: string;
  device_id: string;
  libraries: JellyfinLibrary[];
  libraries_error: string | null;
}

/** A Navidrome sign-in (no password: the form still holds what was typed). */
export interface NavidromeLoginResult {
  server_url: string;
  server_name: string | null;
  server_version: string | null;
  username: string;
}
