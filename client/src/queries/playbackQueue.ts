// The playback queue as every view sees it: one cached list kept current by the queue event,
// its changes (a move is shown before the answer comes), adding a song from the library, and
// play next, which turns the front entry into a playback session.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect } from "react";
import { usePlaybackLauncher } from "./launcher";
import { playbackQueueQuery } from "./resources";
import { createStore, useStore } from "@/ui/store";
import { callCommand, listenEvent } from "@/transport/transport";
import type { PlaybackPlayer, PlaybackQueueEntry, Song } from "@/records/types";
import { errorToast } from "@/ui/toast";
import { prepareSong } from "./prepare";
import { parseQueue } from "@/records/playback";

/** Moves one entry to an index, as the back end does: out of its place, into the shortened list. */
export function moveEntry<T extends { id: string }>(list: readonly T[], id: string, targetIndex: number): T[] {
  const from = list.findIndex((e) => e.id === id);
  if (from < 0 || targetIndex < 0 || targetIndex >= list.length) return [...list];
  const next = [...list];
  const [entry] = next.splice(from, 1);
  next.splice(targetIndex, 0, entry!);
  return next;
}

/** Whether the page is preparing a queued song; every view agrees on it. */
export const queuePreparing = createStore(false);

/** Keeps the cached queue current while a view shows it. */
export function useQueueEvents(): void {
  const client = useQueryClient();
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    const key = playbackQueueQuery().queryKey;
    listenEvent("playback-queue-changed", ({ payload }) => {
      if (!live) return;
      try {
        client.setQueryData(key, parseQueue(payload));
      } catch {
        // A payload that does not fit is not shown; the next load brings the queue.
      }
    }).then((off) => {
      if (!live) {
        off();
        return;
      }
      unlisten = off;
      // A change between the first load and the subscription would be lost without this.
      void client.invalidateQueries({ queryKey: key });
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [client]);
}

export function usePlaybackQueue() {
  const client = useQueryClient();
  const key = playbackQueueQuery().queryKey;
  const query = useQuery(playbackQueueQuery());
  const entries = query.data ?? [];
  const store = (list: PlaybackQueueEntry[]) => client.setQueryData(key, list);

  const move = useMutation({
    mutationFn: ({ id, targetIndex }: { id: string; targetIndex: number }) => callCommand("move_playback_queue_entry", { id, targetIndex }),
    onMutate: async ({ id, targetIndex }) => {
      await client.cancelQueries({ queryKey: key });
      const previous = client.getQueryData<PlaybackQueueEntry[]>(key);
      if (previous) store(moveEntry(previous, id, targetIndex));
      return { previous };
    },
    onSuccess: (list) => store(list),
    onError: (error, _vars, context) => {
      if (context?.previous) store(context.previous);
      errorToast("playbackQueue.usePlaybackQueue.couldNotReorderQueue", error);
    },
  });
  const remove = useMutation({
    mutationFn: (id: string) => callCommand("remove_playback_queue_entry", { id }),
    onSuccess: (list) => store(list),
    onError: (error) => errorToast("playbackQueue.usePlaybackQueue.couldNotRemoveSongFromQueue", error),
  });
  const clear = useMutation({
    mutationFn: () => callCommand("clear_playback_queue"),
    onSuccess: (list) => store(list),
    onError: (error) => errorToast("playbackQueue.usePlaybackQueue.couldNotClearQueue", error),
  });
  const add = useMutation({
    mutationFn: (args: { fileHash: string; tempo: number; keyOffset: number; addToFront: boolean }) => callCommand("add_playback_queue_entry", args),
    onSuccess: (list) => store(list),
    onError: (error) => errorToast("playbackQueue.usePlaybackQueue.couldNotAddSongToQueue", error),
  });

  return { query, entries, move, remove, clear, add };
}

/** Adds a song from the library; a failure is shown. */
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

/** Plays the front entry: prepare its key and tempo, launch it, then take it out of the queue. */
export function usePlayNext() {
  const client = useQueryClient();
  const launcher = usePlaybackLauncher();
  const preparing = useStore(queuePreparing);
  const playNext = useCallback(
    async (players: PlaybackPlayer[] = []) => {
      const key = playbackQueueQuery().queryKey;
      // A phone's request may come before this window ever loaded the queue.
      const list = client.getQueryData<PlaybackQueueEntry[]>(key) ?? (await client.fetchQuery(playbackQueueQuery()).catch(() => []));
      const entry = list[0];
      if (!entry || queuePreparing.get()) return;
      const reserved = launcher.reserveTarget();
      if (reserved === null) return;
      queuePreparing.set(true);
      let song;
      try {
        song = await prepareSong(entry.song, entry.tempo, entry.keyOffset);
      } catch (error) {
        reserved?.close();
        errorToast("playbackQueue.usePlaybackQueue.couldNotStartQueuedSong", error);
        return;
      } finally {
        queuePreparing.set(false);
        void client.invalidateQueries({ queryKey: ["songs"] });
      }
      // The entry leaves the queue only once its song is playing: a launch that fails (a refused
      // session, a window that cannot open) keeps it for another try.
      const launched = await launcher.launch({ song, queuePlayback: true, playbackId: entry.id, ...(players.length > 0 ? { players } : {}) }, reserved);
      if (!launched) return;
      try {
        client.setQueryData(key, await callCommand("remove_playback_queue_entry", { id: entry.id }));
      } catch (error) {
        errorToast("playbackQueue.usePlaybackQueue.couldNotRemoveSongFromQueue", error);
      }
    },
    [client, launcher],
  );
  return { playNext, preparing };
}
