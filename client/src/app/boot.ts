import { z } from "zod";
import { isDesktopHost } from "@/transport/host";
import { callCommand } from "@/transport/transport";

// Built on first use, once the bootstrap has answered, rather than as the page's script is first
// run: building every schema there is a good part of that task.
export const bootstrapSchema = z.lazy(() => {
  const nullableText = z.string().nullable().optional();
  const nullableNumber = z.number().nullable().optional();
  const nullableBool = z.boolean().nullable().optional();

  const librarySource = z.discriminatedUnion("kind", [
    z.object({ kind: z.literal("folder"), path: z.string() }).passthrough(),
    z.object({ kind: z.literal("jellyfin"), base_url: z.string() }).passthrough(),
    z.object({ kind: z.literal("navidrome"), base_url: z.string() }).passthrough(),
    z
      .object({
        kind: z.literal("plex"),
        base_url: z.string(),
        server_name: z.string(),
        machine_id: z.string(),
        username: z.string(),
        access_token: z.string(),
        client_id: z.string(),
        section_ids: z.array(z.string()),
      })
      .passthrough(),
  ]);

  const players = z
    .array(
      z.object({
        id: z.string(),
        profile: z.string(),
        microphoneId: z.string(),
        color: z.enum(["rose", "fuchsia", "amber", "emerald"]),
      }),
    )
    .min(2)
    .max(4)
    .refine((list) => new Set(list.map((p) => p.id)).size === list.length)
    .refine((list) => new Set(list.map((p) => p.microphoneId)).size === list.length);

  return z.object({
    config: z
      .object({
        data_path: nullableText,
        cache_paths: z
          .object({ songs: nullableText, videos: nullableText, models: nullableText, vendor: nullableText })
          .nullable()
          .optional(),
        last_folder: nullableText,
        library_source: librarySource.nullable().optional(),
        last_theme: nullableText,
        custom_backgrounds: z.array(z.unknown()).optional(),
        last_background: z
          .discriminatedUnion("kind", [
            z.object({ kind: z.literal("built_in_shader"), id: z.string() }),
            z.object({ kind: z.literal("pixabay") }),
            z.object({ kind: z.literal("custom"), id: z.string() }),
          ])
          .nullable()
          .optional(),
        guide_volume: nullableNumber,
        master_volume: nullableNumber,
        fullscreen: nullableBool,
        playback_mode: nullableText,
        dark_mode: nullableBool,
        mic_active: nullableBool,
        mic_monitoring: nullableBool,
        mic_monitor_gain: nullableNumber,
        mic_latency_compensation_sec: nullableNumber,
        combine_multi_channel: nullableBool,
        multiplayer_combine_multi_channel: nullableBool,
        preferred_mic: nullableText,
        multiplayer_players: players.nullable().optional(),
        whisper_model: nullableText,
        beam_size: nullableNumber,
        batch_size: nullableNumber,
        last_video_flavor: nullableText,
        lyrics_vertical_position: nullableText,
        lyrics_horizontal_position: nullableText,
        lyrics_scale: nullableNumber,
        pitch_graph_scale: nullableNumber,
        lyrics_romanization_mode: nullableText,
        separator: nullableText,
        asr_engine: nullableText,
        align_backend: nullableText,
        vocal_detection_threshold_pct: nullableNumber,
        auto_analyze: nullableBool,
        auto_continue_queue: nullableBool,
        song_list_view: nullableText,
        song_list_sort: z
          .array(
            z.object({
              column: z.enum(["title", "artist", "album", "duration", "status"]),
              direction: z.enum(["ascending", "descending"]),
            }),
          )
          .nullable()
          .optional(),
        language: nullableText,
        language_overrides: z.record(z.string(), z.string()).nullable().optional(),
      })
      .passthrough(),
    songsMeta: z.object({
      count: z.number(),
      folder: z.string(),
      processed_count: z.number(),
      songs_count: z.number(),
      videos_count: z.number(),
      analyzed_count: z.number(),
      scanning: z.boolean().optional(),
      unreadable_count: z.number().optional(),
      scan_error: z.string().optional(),
    }),
    dataPathPinned: z.boolean().optional(),
    libraryPinned: z.boolean().optional(),
  });
});

/** Prepares the page globals the first render needs; every failure is silent. */
export async function bootstrapPage(desktop = isDesktopHost): Promise<void> {
  if (desktop) {
    const endpoint = window.__QUILLBORANT_MEDIA_ENDPOINT__;
    if (!endpoint || Object.keys(endpoint).length === 0) {
      try {
        window.__QUILLBORANT_MEDIA_ENDPOINT__ = await callCommand("get_media_endpoint");
      } catch {
        // Covers fall back to the asset protocol; playback asks for the endpoint itself.
      }
    }
    return;
  }
  try {
    const response = await fetch("/api/bootstrap");
    if (!response.ok) return;
    const parsed = bootstrapSchema.safeParse(await response.json());
    if (!parsed.success) return;
    window.__QUILLBORANT_APP_CONFIG__ = parsed.data.config as Window["__QUILLBORANT_APP_CONFIG__"];
    window.__QUILLBORANT_SONGS_META__ = parsed.data.songsMeta;
    window.__QUILLBORANT_SERVER_FLAGS__ = {
      dataPathPinned: parsed.data.dataPathPinned === true,
      libraryPinned: parsed.data.libraryPinned === true,
    };
  } catch {
    // The page renders with what it has.
  }
}
