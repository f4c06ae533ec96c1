import type { TextKey } from "@/i18n/core";
import type { PlayerColor, ProfileStore, ScoreRecord } from "./types";

export const leaderboardSize = 10;

export function activeProfileName(store: ProfileStore | undefined): string | null {
  if (!store || store.active === null) return null;
  return store.profiles.includes(store.active) ? store.active : null;
}

export function profileInitials(name: string | null, locale: string): string {
  if (!name) return "NP";
  return [...name].slice(0, 2).join("").toLocaleUpperCase(locale);
}

export const playerColors: ReadonlyArray<{ value: PlayerColor; labelKey: TextKey; rgb: [number, number, number] }> = [
  { value: "rose", labelKey: "shared.playerColors.rose", rgb: [0.98, 0.44, 0.52] },
  { value: "fuchsia", labelKey: "shared.playerColors.fuchsia", rgb: [0.91, 0.36, 0.78] },
  { value: "amber", labelKey: "shared.playerColors.amber", rgb: [0.98, 0.66, 0.15] },
  { value: "emerald", labelKey: "shared.playerColors.emerald", rgb: [0.2, 0.83, 0.6] },
];

export const playerColorByValue = (value: string) => playerColors.find((c) => c.value === value) ?? playerColors[0]!;

/** Half stars of a 0..1000 score: the nearest whole number to score / 100, at most 10. */
export function halfStars(score: number): number {
  return Math.min(10, Math.max(0, Math.floor(score / 100 + 0.5)));
}

export function starParts(score: number): { full: number; half: boolean; empty: number } {
  const h = halfStars(score);
  const full = Math.floor(h / 2);
  const half = h % 2 === 1;
  return { full, half, empty: 5 - full - (half ? 1 : 0) };
}

/** Sort by score, high first; equal scores keep their stored order (Array.sort is stable). */
const byScore = (a: ScoreRecord, b: ScoreRecord) => b.score - a.score;

export function globalBoard(scores: readonly ScoreRecord[], size = leaderboardSize): ScoreRecord[] {
  return [...scores].sort(byScore).slice(0, size);
}

/** The best record of each profile for one song (the first stored of equal scores). */
export function bestScoresBySong(scores: readonly ScoreRecord[], hash: string, size = leaderboardSize): ScoreRecord[] {
  const best = new Map<string, ScoreRecord>();
  for (const record of scores) {
    if (record.song_hash !== hash) continue;
    const current = best.get(record.profile);
    if (!current || record.score > current.score) best.set(record.profile, record);
  }
  return [...best.values()].sort(byScore).slice(0, size);
}

/** The active profile's highest score per song; empty without an active name. */
export function activeBestScores(store: ProfileStore | undefined): Map<string, number> {
  const map = new Map<string, number>();
  const active = store?.active;
  if (!store || typeof active !== "string" || active === "") return map;
  for (const record of store.scores) {
    if (record.profile !== active) continue;
    const current = map.get(record.song_hash);
    if (current === undefined || record.score > current) map.set(record.song_hash, record.score);
  }
  return map;
}
