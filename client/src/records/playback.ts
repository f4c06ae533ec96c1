// The shared playback records as the page reads them from commands and events. Answers that do
// not fit are refused rather than shown.
import { z } from "zod";
import type { TextKey } from "@/i18n/core";
import type { PlaybackQueueEntry } from "./types";

// The schemas are built on first use (`z.lazy`), not as the page's script is first run, whose task
// they would lengthen.
const songSchema = z.lazy(() =>
  z.object({ file_hash: z.string(), title: z.string(), artist: z.string(), album_art_path: z.string().nullable().optional() }).passthrough(),
);

export const queueEntrySchema = z.lazy(() => z.object({ id: z.string(), song: songSchema, tempo: z.number(), keyOffset: z.number().int() }));
export const queueSchema = z.lazy(() => z.array(queueEntrySchema));

/** A queue answer or event payload; the song records pass through as the library wrote them. */
export const parseQueue = (value: unknown): PlaybackQueueEntry[] => queueSchema.parse(value) as unknown as PlaybackQueueEntry[];

const statusFields = () => ({
  active: z.boolean(),
  paused: z.boolean(),
  finished: z.boolean(),
  hasNext: z.boolean(),
  sessionPlayback: z.boolean(),
});
export const statusSchema = z.lazy(() => z.object(statusFields()));
export type PlaybackStatus = z.infer<typeof statusSchema>;

export const progressSchema = z.lazy(() =>
  z.object({
    ...statusFields(),
    playing: z.boolean(),
    positionMs: z.number().int().nonnegative(),
    durationMs: z.number().int().nonnegative(),
    skipIntro: z.boolean(),
    skipOutro: z.boolean(),
    previousLineMs: z.number().int().nonnegative().nullable().optional(),
    nextLineMs: z.number().int().nonnegative().nullable().optional(),
  }),
);
export type PlaybackProgress = z.infer<typeof progressSchema>;

const optionSchema = z.lazy(() => z.object({ key: z.string(), label: z.string() }));
const microphoneSchema = z.lazy(() => z.object({ deviceId: z.string(), label: z.string() }));
export type RemoteMicrophone = z.infer<typeof microphoneSchema>;
export type RemoteOption = z.infer<typeof optionSchema>;

export const optionsSchema = z.lazy(() =>
  z.object({
    /** The title of the song being sung, for the phones. */
    songTitle: z.string().nullable().optional(),
    guideVolume: z.number().nullable(),
    guideAvailable: z.boolean(),
    multiplayer: z.boolean(),
    micEnabled: z.boolean(),
    micMonitorEnabled: z.boolean(),
    selectedMicId: z.string().nullable().optional(),
    microphones: z.array(microphoneSchema),
    themes: z.array(optionSchema),
    themeKey: z.string(),
    flavors: z.array(optionSchema),
    flavorKey: z.string(),
    flavorAvailable: z.boolean(),
  }),
);
export type PlaybackOptions = z.infer<typeof optionsSchema>;

export type PlaybackControl =
  | { type: "seek"; positionMs: number }
  | { type: "skip-intro" }
  | { type: "skip-outro" }
  | { type: "set-guide-volume"; volume: number }
  | { type: "toggle-mic" }
  | { type: "select-mic"; deviceId: string }
  | { type: "toggle-monitoring" }
  | { type: "select-theme"; key: string }
  | { type: "select-flavor"; key: string };

export type PlaybackCommand = "pause" | "resume" | "next" | "exit";

export const idleStatus: PlaybackStatus = { active: false, paused: false, finished: false, hasNext: false, sessionPlayback: false };
export const idleProgress: PlaybackProgress = {
  ...idleStatus,
  playing: false,
  positionMs: 0,
  durationMs: 0,
  skipIntro: false,
  skipOutro: false,
  previousLineMs: null,
  nextLineMs: null,
};

export interface OfferedCommand {
  command: PlaybackCommand;
  labelKey: TextKey;
}

/** The commands a status offers, in order: the pause menu and the phone use the same list. */
export function offeredCommands(status: PlaybackStatus): OfferedCommand[] {
  if (!status.active) return [];
  const exit: OfferedCommand = { command: "exit", labelKey: status.sessionPlayback ? "playback.actions.exitPlayback" : "playback.actions.backToMenu" };
  const next = (labelKey: TextKey): OfferedCommand[] => (status.hasNext ? [{ command: "next", labelKey }] : []);
  if (status.finished) return [...next("playback.result.nextSong"), exit];
  if (status.paused) return [exit, ...next("playback.actions.skipSong"), { command: "resume", labelKey: "common.actions.continue" }];
  return [{ command: "pause", labelKey: "common.actions.pause" }];
}

