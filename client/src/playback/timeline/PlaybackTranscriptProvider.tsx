// Loads the song's transcript for the player screen and offers the intro and outro skips.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { translate } from "@/i18n/core";
import { callCommand, errorMessage } from "@/transport/transport";
import type { Seconds } from "@/records/types";
import { useLeavePlayback, usePlaybackTransportActions } from "../transport/PlaybackTransportProvider";
import { buildLines, introSkipTarget, songBounds, timelineConstants, type LyricLine } from "./timeline";
import { createStatePair } from "@/ui/statePair";

export interface PlaybackTranscriptState {
  segments: LyricLine[];
  transcriptSource: string;
  firstSegmentStart: Seconds;
  lastSegmentEnd: Seconds;
  introSkipLeadSec: Seconds;
  skipOutroPending: boolean;
  isReady: boolean;
}

export interface PlaybackTranscriptActions {
  handleSkipIntro(): void;
  handleSkipOutro(): void;
  clearSkipOutroPending(): void;
}

const transcriptPair = createStatePair<PlaybackTranscriptState, PlaybackTranscriptActions>("PlaybackTranscript");
export const usePlaybackTranscriptState = transcriptPair.useState;
export const usePlaybackTranscriptActions = transcriptPair.useActions;

interface Loaded {
  fileHash: string;
  lines: LyricLine[];
  source: string;
}

export function PlaybackTranscriptProvider({ fileHash, children }: { fileHash: string; children: ReactNode }) {
  const { seek, pauseAudio } = usePlaybackTransportActions();
  const leave = useLeavePlayback();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [skipOutroPending, setSkipOutroPending] = useState(false);

  useEffect(() => {
    let live = true;
    callCommand("load_transcript", { fileHash }).then(
      (transcript) => {
        if (!live) return;
        const source = (transcript as { source?: unknown } | null)?.source;
        setLoaded({ fileHash, lines: buildLines(transcript), source: typeof source === "string" && source !== "" ? source : "generated" });
      },
      (error: unknown) => {
        if (live) leave(translate("playback.lyrics.loadError", { error: errorMessage(error) ?? translate("common.errors.unknown") }));
      },
    );
    return () => {
      live = false;
    };
  }, [fileHash, leave]);

  const current = loaded?.fileHash === fileHash ? loaded : null;
  const state = useMemo<PlaybackTranscriptState>(() => {
    const lines = current?.lines ?? [];
    return {
      segments: lines,
      transcriptSource: current?.source ?? "generated",
      ...songBounds(lines),
      introSkipLeadSec: timelineConstants.introSkipLead,
      skipOutroPending,
      isReady: current !== null,
    };
  }, [current, skipOutroPending]);

  const lines = state.segments;
  const actions = useMemo<PlaybackTranscriptActions>(
    () => ({
      handleSkipIntro: () => {
        const target = introSkipTarget(lines);
        if (target !== null) seek(target);
      },
      handleSkipOutro: () => {
        pauseAudio();
        setSkipOutroPending(true);
      },
      clearSkipOutroPending: () => setSkipOutroPending(false),
    }),
    [lines, pauseAudio, seek],
  );

  return (
    <transcriptPair.Provider state={state} actions={actions}>
      {children}
    </transcriptPair.Provider>
  );
}
