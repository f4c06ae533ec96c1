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

const uniqueMessages = {
  session: { ids: "Multiplayer player IDs must be unique", microphones: "Multiplayer microphones must be unique", profiles: "Multiplayer profiles must be unique" },
  queue: { ids: "Queue playback player IDs must be unique", microphones: "Queue playback microphones must be unique", profiles: "Queue playback profiles must be unique" },
} as const;

/** The players of a lineup that passes the rules, or why it does not (null: not a lineup of players at all). */
export type LineupCheck = { players: PlaybackPlayer[]; failure?: undefined } | { players: null; failure: string | null };

/**
 * A session's lineup (2 to 4 players) or a phone's queue request (0 to 4): unique ids, microphones
 * and (non-guest) profiles, each rule with its own message.
 */
export function checkLineup(value: unknown, kind: keyof typeof uniqueMessages = "session", min = kind === "session" ? 2 : 0, max = 4): LineupCheck {
  if (!Array.isArray(value) || value.length < min || value.length > max || !value.every(isPlayer)) return { players: null, failure: null };
  const players = value.map((p) => ({ ...p, profile: p.profile ?? null }));
  const unique = (items: string[]) => new Set(items).size === items.length;
  const profiles = players.map((p) => p.profile).filter((p): p is string => p !== null);
  const messages = uniqueMessages[kind];
  if (!unique(players.map((p) => p.id))) return { players: null, failure: messages.ids };
  if (!unique(players.map((p) => p.microphoneId))) return { players: null, failure: messages.microphones };
  if (!unique(profiles)) return { players: null, failure: messages.profiles };
  return { players };
}

/** A lineup of min..max players with unique ids, microphones and (non-guest) profiles. */
export function validLineup(value: unknown, min = 2, max = 4): PlaybackPlayer[] | null {
  return checkLineup(value, "session", min, max).players;
}

/** A phone's request to play the queue: its players (absent counts as none), or why it cannot be read. */
export function readQueueRequest(payload: unknown): LineupCheck {
  if (!payload || typeof payload !== "object" || Array.isArray(payload)) return { players: null, failure: null };
  const players = (payload as { players?: unknown }).players;
  return players === undefined ? { players: [] } : checkLineup(players, "queue");
}

/** One of this computer's microphones as the phones are told of it. */
export interface LocalInputDevice {
  deviceId: string;
  label: string;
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
