// The playback services the library calls: adding to the queue and preparing a shifted playback.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { playbackQueueQuery } from "@/queries/resources";
import { pitchRatio, shiftedKey } from "@/songs/capabilities";
import { callCommand, errorMessage, listenEvent } from "@/transport/transport";
import type { ShiftDone, Song } from "@/transport/types";
import { errorToast } from "@/ui/toast";

export function useAddToPlaybackQueue() {
  const client = useQueryClient();
  return useCallback(
    async (song: Song, tempo: number, keyOffset: number, position: "top" | "bottom") => {
      try {
        const queue = await callCommand("add_playback_queue_entry", {
          fileHash: song.file_hash,
          tempo,
          keyOffset,
          addToFront: position === "top",
        });
        client.setQueryData(playbackQueueQuery().queryKey, queue);
      } catch (error) {
        errorToast("playbackQueue.usePlaybackQueue.couldNotAddSongToQueue", error);
      }
    },
    [client],
  );
}

function waitForShift(event: "shift-key-done" | "shift-tempo-done", hash: string): { done: Promise<ShiftDone>; ready: Promise<void>; stop: () => void } {
  let stop = () => undefined as void;
  let resolveReady: () => void = () => undefined;
  const ready = new Promise<void>((r) => (resolveReady = r));
  const done = new Promise<ShiftDone>((resolve, reject) => {
    listenEvent<ShiftDone>(event, ({ payload }) => {
      if (payload?.file_hash !== hash) return;
      if (payload.error) reject(new Error(payload.error));
      else resolve(payload);
    }).then((off) => {
      stop = off;
      resolveReady();
    });
  });
  return { done, ready, stop: () => stop() };
}

/** Shifts key and tempo before playing; answers the song with the shifted values. */
export async function preparePlayback(song: Song, tempo: number, keyOffset: number): Promise<Song> {
  let prepared = { ...song };
  try {
    if (keyOffset !== song.key_offset && song.key) {
      const wait = waitForShift("shift-key-done", song.file_hash);
      await wait.ready;
      try {
        await callCommand("shift_key", {
          fileHash: song.file_hash,
          key: shiftedKey(song.key, keyOffset),
          pitchRatio: pitchRatio(keyOffset),
          keyOffset,
        });
        const done = await wait.done;
        prepared = { ...prepared, override_key: done.key, key_offset: keyOffset };
      } finally {
        wait.stop();
      }
    }
    if (tempo !== song.tempo) {
      const wait = waitForShift("shift-tempo-done", song.file_hash);
      await wait.ready;
      try {
        await callCommand("shift_tempo", { fileHash: song.file_hash, tempo });
        const done = await wait.done;
        prepared = { ...prepared, tempo: done.tempo ?? tempo };
      } finally {
        wait.stop();
      }
    }
    return prepared;
  } catch (error) {
    errorToast("playback.usePreparePlaybackMutation.couldnTPreparePlayback", error);
    throw new Error(errorMessage(error) ?? "prepare failed");
  }
}
