// What the library shows of a song: its identity in lists, its badge state and its language.
import type { TextKey } from "@/i18n/core";
import type { AnalysisQueue, QueuedStatus, Song, SongSort, SortColumn } from "./types";

/** Remote songs are known by their origin's item, local ones by their path. */
export function songRowKey(song: Song): string {
  const origin = song.origin as { kind: string; item_id?: string };
  return typeof origin.item_id === "string" ? `${origin.kind}:${origin.item_id}` : song.path;
}

export type SongDisplayStatus =
  | { kind: "queued"; busy: true }
  | { kind: "analyzing"; progress: number; busy: true }
  | { kind: "failed"; message: string; busy: false }
  | { kind: "ready"; busy: false }
  | { kind: "notAnalyzed"; busy: false };

export function songDisplayStatus(song: Song, entry: QueuedStatus | undefined): SongDisplayStatus {
  if (entry === "Queued") return { kind: "queued", busy: true };
  if (entry && typeof entry === "object") {
    if ("Analyzing" in entry) return { kind: "analyzing", progress: entry.Analyzing, busy: true };
    if ("Failed" in entry) return { kind: "failed", message: entry.Failed, busy: false };
  }
  return song.is_analyzed ? { kind: "ready", busy: false } : { kind: "notAnalyzed", busy: false };
}

/** The badge text: a key with its values, or a literal for the two source marks. */
export function statusLabel(song: Song, status: SongDisplayStatus): { key: TextKey; values?: Record<string, unknown> } | { literal: string } {
  switch (status.kind) {
    case "queued":
      return { key: "library.songStatus.queued" };
    case "analyzing":
      return { key: "library.songStatus.analyzing", values: { progress: status.progress } };
    case "failed":
      return { key: "library.songStatus.failed" };
    case "notAnalyzed":
      return { key: "library.songStatus.notAnalyzed" };
    case "ready":
      switch (song.transcript_source) {
        case "Lyrics":
          return { key: "library.songStatus.aiAligned" };
        case "Generated":
          return { key: "library.songStatus.aiTranscribed" };
        case "Usdx":
          return { literal: "USDX" };
        case "Lrc":
          return { literal: "LRC" };
        default:
          return { key: "library.songStatus.ready" };
      }
  }
}

export const songLanguages: ReadonlyArray<{ code: string; nameKey: TextKey }> = ([
  ["en", "english"],
  ["es", "spanish"],
  ["fr", "french"],
  ["de", "german"],
  ["it", "italian"],
  ["pt", "portuguese"],
  ["ru", "russian"],
  ["ja", "japanese"],
  ["ko", "korean"],
  ["zh", "mandarin"],
  ["yue", "cantonese"],
  ["ar", "arabic"],
  ["hi", "hindi"],
  ["nl", "dutch"],
  ["pl", "polish"],
  ["sv", "swedish"],
  ["tr", "turkish"],
  ["uk", "ukrainian"],
  ["cs", "czech"],
  ["ro", "romanian"],
  ["hu", "hungarian"],
] as const).map(([code, name]) => ({ code, nameKey: `languages.${name}` }));

/** The badge of a song's language, or null when it has none worth showing. */
export function languageBadge(language: string | null): { short: string; nameKey: TextKey | null; code: string } | null {
  if (typeof language !== "string" || language === "") return null;
  const normalised = language.trim().toLowerCase();
  if (["un", "und", "unk", "unknown"].includes(normalised)) return null;
  const known = songLanguages.find((l) => l.code === normalised);
  return { short: language.slice(0, 2).toUpperCase(), nameKey: known ? known.nameKey : null, code: language.toUpperCase() };
}

export const isBundle = (song: Song) => song.path.toLowerCase().endsWith(".kvx");

/** A click on a sortable header: append ascending, flip to descending in place, then remove. */
export function nextSongSort(current: readonly SongSort[] | null | undefined, column: SortColumn): SongSort[] | null {
  const list = [...(current ?? [])];
  const at = list.findIndex((entry) => entry.column === column);
  if (at < 0) list.push({ column, direction: "ascending" });
  else if (list[at]!.direction === "ascending") list[at] = { column, direction: "descending" };
  else list.splice(at, 1);
  return list.length === 0 ? null : list;
}

/** The analysis queue as one text, so an unchanged queue costs no refresh. */
export function queueSignature(queue: AnalysisQueue): string {
  return Object.keys(queue.entries)
    .sort()
    .map((hash) => `${hash}:${JSON.stringify(queue.entries[hash])}`)
    .join("|");
}
