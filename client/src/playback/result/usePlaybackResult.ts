// The end of a song: results per singer, scores stored in the profiles, and whether the next
// queued song can follow.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { activeProfileName } from "@/records/profiles";
import { playbackQueueQuery, profilesQuery } from "@/queries/resources";
import { callCommand } from "@/transport/transport";
import type { PlaybackPlayer, ScoreRecord, Song } from "@/records/types";
import { errorToast } from "@/ui/toast";
import { usePlaybackMicState } from "../mic/PlaybackMicContext";
import { usePlayNext } from "@/queries/playbackQueue";
import { usePlaybackTranscriptActions, usePlaybackTranscriptState } from "../timeline/PlaybackTranscriptProvider";
import { usePlaybackTransportActions, usePlaybackTransportState } from "../transport/PlaybackTransportProvider";
import { rankResults, type PlayerResult } from "./results";

export const successSoundUrl = "/assets/success-C3ZztwOv.mp3";

export interface PlaybackResult {
  open: boolean;
  results: PlayerResult[];
  scores: ScoreRecord[];
  nextPending: boolean;
  back(): void;
  next: ((players?: PlaybackPlayer[]) => void) | undefined;
}

export function usePlaybackResult(song: Song, queuePlayback: boolean, players: PlaybackPlayer[]): PlaybackResult {
  const client = useQueryClient();
  const { isFinished } = usePlaybackTransportState();
  const { handleExit } = usePlaybackTransportActions();
  const { skipOutroPending } = usePlaybackTranscriptState();
  const { clearSkipOutroPending } = usePlaybackTranscriptActions();
  const mic = usePlaybackMicState();
  const profiles = useQuery(profilesQuery());
  const queue = useQuery({ ...playbackQueueQuery(), enabled: queuePlayback });
  const { playNext, preparing } = usePlayNext();
  const [open, setOpen] = useState(false);
  const [results, setResults] = useState<PlayerResult[]>([]);
  const ran = useRef(false);
  const micRef = useRef(mic);
  micRef.current = mic;

  const store = profiles.data;
  useEffect(() => {
    if (ran.current || !(isFinished || skipOutroPending) || !store) return;
    ran.current = true;
    clearSkipOutroPending();
    const m = micRef.current;
    const built: PlayerResult[] = m.multiplayer
      ? m.players.map((p) => ({ id: p.id, profile: p.profile, color: p.color, score: p.rawScore }))
      : [{ id: "solo", profile: activeProfileName(store), color: "rose", score: m.rawScore }];
    if (!m.multiplayer && !queuePlayback && built.every((r) => r.score === 0)) {
      handleExit();
      return;
    }
    const withProfile = built.filter((r): r is PlayerResult & { profile: string } => r.profile !== null);
    void (async () => {
      if (withProfile.length > 0) {
        const outcomes = await Promise.allSettled(withProfile.map((r) => callCommand("add_score", { songHash: song.file_hash, score: r.score, profile: r.profile })));
        const failure = outcomes.find((o): o is PromiseRejectedResult => o.status === "rejected");
        if (failure) errorToast("playback.usePlaybackResult.couldNotSaveScore", failure.reason);
        void client.invalidateQueries({ queryKey: profilesQuery().queryKey });
      }
      setResults(rankResults(built));
      setOpen(true);
    })();
  }, [clearSkipOutroPending, client, handleExit, isFinished, queuePlayback, skipOutroPending, song.file_hash, store]);

  // The success sound plays once when the dialog opens and stops when the screen goes.
  useEffect(() => {
    if (!open) return;
    const audio = new Audio(successSoundUrl);
    try {
      void audio.play()?.catch(() => undefined);
    } catch {
      // A sound that cannot play is no reason to hold the results back.
    }
    return () => audio.pause();
  }, [open]);

  const hasNext = queuePlayback && (queue.data?.length ?? 0) > 0;
  return {
    open,
    results,
    scores: store?.scores ?? [],
    nextPending: preparing,
    back: () => {
      setOpen(false);
      handleExit();
    },
    next: hasNext ? (lineup?: PlaybackPlayer[]) => void playNext(lineup ?? players) : undefined,
  };
}
