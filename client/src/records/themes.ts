// The backgrounds a song offers on the player screen (and the settings offer as the default), their
// keys and labels, and the choice of the theme a song starts with.
import type { Song } from "./types";

export const builtInShaders = [
  { id: "plasma", name: "Plasma" },
  { id: "waves", name: "Waves" },
  { id: "nebula", name: "Nebula" },
  { id: "starfield", name: "Starfield" },
  { id: "sonar", name: "Sonar" },
  { id: "voronoi", name: "Voronoi" },
  { id: "vortex", name: "Vortex" },
  { id: "metaballs", name: "Metaballs" },
  { id: "spectrum", name: "Spectrum" },
  { id: "oscilloscope", name: "Oscilloscope" },
  { id: "pitch-guide", name: "Pitch Guide" },
] as const;

export const videoFlavors = ["nature", "underwater", "space", "city", "countryside"] as const;
export type VideoFlavor = (typeof videoFlavors)[number];

export interface CustomBackground {
  id: string;
  name: string;
  background_type?: string;
  [key: string]: unknown;
}

export type Theme =
  | { kind: "shader"; id: string; name: string; shaderIndex: number }
  | { kind: "pixabay" }
  | { kind: "source" }
  | { kind: "custom"; background: CustomBackground };

export type BackgroundSelection = { kind: "built_in_shader"; id: string } | { kind: "pixabay" } | { kind: "custom"; id: string };

export const fallbackThemeKey = "shader:plasma";

export function themeKey(theme: Theme): string {
  switch (theme.kind) {
    case "shader":
      return `shader:${theme.id}`;
    case "custom":
      return `custom:${theme.background.id}`;
    default:
      return theme.kind;
  }
}

export function selectionKey(selection: unknown): string | null {
  if (!selection || typeof selection !== "object") return null;
  const s = selection as { kind?: unknown; id?: unknown };
  if (s.kind === "pixabay") return "pixabay";
  if (typeof s.id !== "string") return null;
  if (s.kind === "built_in_shader") return `shader:${s.id}`;
  if (s.kind === "custom") return `custom:${s.id}`;
  return null;
}

/** How a theme is remembered; the song's own video never is. */
export function storedSelection(theme: Theme): BackgroundSelection | null {
  switch (theme.kind) {
    case "shader":
      return { kind: "built_in_shader", id: theme.id };
    case "pixabay":
      return { kind: "pixabay" };
    case "custom":
      return { kind: "custom", id: theme.background.id };
    default:
      return null;
  }
}

export function customBackgrounds(config: Record<string, unknown> | undefined): CustomBackground[] {
  const list = config?.custom_backgrounds;
  if (!Array.isArray(list)) return [];
  return list.filter((b): b is CustomBackground => !!b && typeof b === "object" && typeof b.id === "string" && typeof b.name === "string");
}

/** What of a song tells whether it has a video of its own. */
export type SongVideoFields = Pick<Song, "is_video"> & Partial<Pick<Song, "usdx">>;

/** The video file an UltraStar song names; the import keeps it only when the file exists. */
export function usdxVideoPath(song: SongVideoFields): string | null {
  const usdx = song.usdx as { video?: unknown } | null | undefined;
  return typeof usdx?.video === "string" && usdx.video !== "" ? usdx.video : null;
}

/** A music video, or an UltraStar song with its video file: the song can show its own video. */
export function isVideoSong(song: SongVideoFields): boolean {
  return song.is_video || usdxVideoPath(song) !== null;
}

export function themeList(song: SongVideoFields, customs: readonly CustomBackground[]): Theme[] {
  const themes: Theme[] = builtInShaders.map((s, shaderIndex) => ({ kind: "shader", id: s.id, name: s.name, shaderIndex }));
  themes.push({ kind: "pixabay" });
  if (isVideoSong(song)) themes.push({ kind: "source" });
  for (const background of customs) themes.push({ kind: "custom", background });
  return themes;
}

/**
 * The theme an older stored `last_theme` index names. "pitch-guide" was inserted at place 10, so
 * an index stored before it (10 was the stock videos then) moves up by one from there. The
 * singing screen and the settings read it alike. None when it names nothing or the source video.
 */
const pitchGuidePlace = 10;

export function legacyThemeKey(themes: readonly Theme[], raw: unknown): string | null {
  const old = typeof raw === "number" && Number.isInteger(raw) ? raw : 0;
  const index = old >= pitchGuidePlace ? old + 1 : old;
  const theme = index >= 0 ? themes[index] : undefined;
  return theme && theme.kind !== "source" ? themeKey(theme) : null;
}

export function startingThemeKey(themes: readonly Theme[], song: SongVideoFields, config: Record<string, unknown> | undefined): string {
  if (isVideoSong(song)) return "source";
  const keys = themes.map(themeKey);
  const stored = selectionKey(config?.last_background);
  if (stored !== null && keys.includes(stored)) return stored;
  return legacyThemeKey(themes, config?.last_theme) ?? keys[0] ?? fallbackThemeKey;
}

/** The key after `current` in the list, wrapping, passing over the keys `skip` names. */
export function nextThemeKey(keys: readonly string[], current: string, skip: (key: string) => boolean = () => false): string {
  const at = keys.indexOf(current);
  if (at < 0) return keys[0] ?? current;
  for (let step = 1; step <= keys.length; step++) {
    const key = keys[(at + step) % keys.length]!;
    if (!skip(key)) return key;
  }
  return current;
}

export function flavorAt(index: unknown): VideoFlavor {
  const i = typeof index === "number" && Number.isInteger(index) ? index : 0;
  return videoFlavors[((i % videoFlavors.length) + videoFlavors.length) % videoFlavors.length]!;
}

export const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
