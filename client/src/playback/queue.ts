// The playback services the library calls: adding to the queue and preparing a shifted playback.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { playbackQueueQuery } from "@/queries/resources";
import { callCommand } from "@/transport/transport";
import type { Song } from "@/transport/types";
import { errorToast } from "@/ui/toast";
import { prepareSong } from "./prepare";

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

/** Prepares a song for the song details' play button; a failure is shown and thrown on. */
export async function preparePlayback(song: Song, tempo: number, keyOffset: number): Promise<Song> {
  try {
    return await prepareSong(song, tempo, keyOffset);
  } catch (error) {
    errorToast("playback.usePreparePlaybackMutation.couldnTPreparePlayback", error);
    throw error;
  }
}
