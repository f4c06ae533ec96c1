// Lineups of singers: the checks every session and remote request passes, and the fitting of a
// phone's lineup to the microphones this computer really has.
import type { PlaybackPlayer } from "./types";

const colors = new Set(["rose", "fuchsia", "amber", "emerald"]);

function isPlayer(value: unknown): value is PlaybackPlayer {
  if (!value || typeof value !== "object") return false;
  const p = value as Record<string, unknown>;
  return (
    typeof p.id === "string" &&
    p.id !== "" &&
    typeof p.microphoneId === "string" &&
    p.microphoneId !== "" &&
    (p.profile === null || p.profile === undefined || (typeof p.profile === "string" && p.profile !== "")) &&
    typeof p.color === "string" &&
    colors.has(p.color)
  );
}

/** A lineup of min..max players with unique ids, microphones and (non-guest) profiles. */
export function validLineup(value: unknown, min = 2, max = 4): PlaybackPlayer[] | null {
  if (!Array.isArray(value) || value.length < min || value.length > max || !value.every(isPlayer)) return null;
  const players = value.map((p) => ({ ...p, profile: p.profile ?? null }));
  const unique = (items: string[]) => new Set(items).size === items.length;
  const profiles = players.map((p) => p.profile).filter((p): p is string => p !== null);
  if (!unique(players.map((p) => p.id)) || !unique(players.map((p) => p.microphoneId)) || !unique(profiles)) return null;
  return players;
}

/** A phone's request to play the queue: its players (absent counts as none), or null when unreadable. */
export function readQueueRequest(payload: unknown): PlaybackPlayer[] | null {
  if (!payload || typeof payload !== "object" || Array.isArray(payload)) return null;
  const players = (payload as { players?: unknown }).players;
  return players === undefined ? [] : validLineup(players, 0, 4);
}

/**
 * Gives each player a microphone of this computer: a player whose choice is connected (and not
 * taken by an earlier player) keeps it; the others take the first free one of the remembered
 * lineup's microphones, then of the device list. Null when there are not enough microphones.
 */
export function assignHostMicrophones(players: readonly PlaybackPlayer[], remembered: readonly PlaybackPlayer[], localIds: readonly string[]): PlaybackPlayer[] | null {
  const local = new Set(localIds);
  const candidates = [...new Set([...players.map((p) => p.microphoneId), ...remembered.map((p) => p.microphoneId), ...localIds].filter((id) => local.has(id)))];
  if (candidates.length < players.length) return null;
  const taken = new Set<string>();
  const kept = players.map((p) => {
    if (local.has(p.microphoneId) && !taken.has(p.microphoneId)) {
      taken.add(p.microphoneId);
      return p.microphoneId;
    }
    return null;
  });
  return players.map((p, i) => {
    let mic = kept[i];
    if (mic === null || mic === undefined) {
      mic = candidates.find((c) => !taken.has(c) && !kept.includes(c))!;
      taken.add(mic);
    }
    return { ...p, microphoneId: mic };
  });
}
