// Before a song plays in another key or at another tempo than its stems on disk, the back end
// renders shifted stems; this waits for them, key first (it renders at the song's current tempo),
// then tempo, and answers the song record as it will play.
import { translate } from "@/i18n/core";
import { pitchRatio, shiftedKey } from "@/records/songCapabilities";
import { callCommand, listenEvent } from "@/transport/transport";
import type { ShiftDone, Song } from "@/records/types";
import { errorToast } from "@/ui/toast";

/** A render that has not reported by then counts as failed, so the library is usable again. */
export const shiftTimeoutMs = 10 * 60_000;

/** Listens first, then sends, then waits for this song's completion event. */
export async function waitForShift(
  fileHash: string,
  event: "shift-key-done" | "shift-tempo-done",
  send: () => Promise<unknown>,
  timeoutMs = shiftTimeoutMs,
): Promise<ShiftDone> {
  let unlisten: (() => void) | undefined;
  let timer: number | undefined;
  try {
    return await new Promise<ShiftDone>((resolve, reject) => {
      listenEvent<ShiftDone | null>(event, ({ payload }) => {
        if (!payload || payload.file_hash !== fileHash) return;
        if (typeof payload.error === "string" && payload.error !== "") reject(new Error(payload.error));
        else resolve(payload);
      }).then((off) => {
        unlisten = off;
        timer = window.setTimeout(() => reject(new Error(translate("playback.prepare.timedOut", { minutes: Math.round(timeoutMs / 60_000) }))), timeoutMs);
        send().catch(reject);
      }, reject);
    });
  } finally {
    unlisten?.();
    if (timer !== undefined) window.clearTimeout(timer);
  }
}

const overrideFor = (detected: string | null, answered: string | null | undefined) => (answered === detected ? null : (answered ?? null));

/** The song record prepared for the tempo and key offset; throws the failure's text. */
export async function prepareSong(song: Song, tempo: number, keyOffset: number, timeoutMs = shiftTimeoutMs): Promise<Song> {
  let prepared: Song = { ...song };
  if (keyOffset !== song.key_offset && typeof song.key === "string" && song.key !== "") {
    const key = shiftedKey(song.key, keyOffset);
    const done = await waitForShift(
      song.file_hash,
      "shift-key-done",
      () => callCommand("shift_key", { fileHash: song.file_hash, key, pitchRatio: pitchRatio(keyOffset), keyOffset }),
      timeoutMs,
    );
    prepared = { ...prepared, override_key: overrideFor(song.key, done.key), key_offset: keyOffset, tempo: done.tempo ?? prepared.tempo };
  }
  if (tempo !== song.tempo) {
    const done = await waitForShift(song.file_hash, "shift-tempo-done", () => callCommand("shift_tempo", { fileHash: song.file_hash, tempo }), timeoutMs);
    prepared = { ...prepared, override_key: overrideFor(song.key, done.key), tempo: done.tempo ?? tempo };
  }
  return prepared;
}

/** Prepares a song for the song details' play button; a failure is shown and thrown on. */
export async function preparePlayback(song: Song, tempo: number, keyOffset: number): Promise<Song> {
  try {
    return await prepareSong(song, tempo, keyOffset);
  } catch (error) {
    errorToast("playback.usePreparePlaybackMutation.couldnTPreparePlayback", error);
    throw error;
  }
}
