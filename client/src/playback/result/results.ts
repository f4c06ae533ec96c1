// Results of a song: one per singer, best first, and the best scores of the song.
import { playerColorByValue } from "@/records/profiles";
import type { PlayerColor, ScoreRecord } from "@/records/types";

export interface PlayerResult {
  id: string;
  profile: string | null;
  color: PlayerColor;
  score: number;
}

export const colorCss = (color: string) => {
  const [r, g, b] = playerColorByValue(color).rgb;
  return `rgb(${Math.round(r * 255)}, ${Math.round(g * 255)}, ${Math.round(b * 255)})`;
};

export const bestScoresBoardSize = 5;
export const autoContinueSeconds = 5;

/** Highest first; equal scores keep the players' order. */
export const rankResults = (results: readonly PlayerResult[]) => [...results].sort((a, b) => b.score - a.score);

/** Each profile's best score for the song (the earlier of equal ones), highest first. */
export function bestScoresForSong(scores: readonly ScoreRecord[], hash: string, limit = bestScoresBoardSize): ScoreRecord[] {
  const best = new Map<string, ScoreRecord>();
  for (const record of scores) {
    if (record.song_hash !== hash) continue;
    const current = best.get(record.profile);
    if (!current || record.score > current.score) best.set(record.profile, record);
  }
  return [...best.values()].sort((a, b) => b.score - a.score).slice(0, limit);
}
