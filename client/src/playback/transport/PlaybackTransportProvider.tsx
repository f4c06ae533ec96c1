// The player screen's only road to the audio: makes sure the MP3 stems exist, owns the stem
// player for the song on screen, turns load failures into a notice and a way back to the library.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { translate } from "@/i18n/core";
import { isSessionPlaybackWindow } from "@/queries/launcher";
import { closeCurrentWindow } from "@/transport/hostHelpers";
import { callCommand, errorMessage, listenEvent } from "@/transport/transport";
import type { Seconds } from "@/records/types";
import { toast } from "@/ui/toast";
import { browserEnvironment, StemPlayer, type AudioBufferLike, type PositionListener, type StemPlayerEnvironment } from "../engine/stemPlayer";
import { idleProgress, idleStatus } from "@/records/playback";
import { playbackAdapter, type PlaybackAdapter } from "./adapter";
import { createStatePair } from "@/ui/statePair";

export interface PlaybackTransportState {
  isReady: boolean;
  isPlaying: boolean;
  isFinished: boolean;
  /** The user's pause; false before the start and after the end too. */
  paused: boolean;
  duration: Seconds;
  guideVolume: number;
  guideAvailable: boolean;
  error: string | null;
}

export interface PlaybackTransportActions {
  subscribe(listener: PositionListener): () => void;
  /** The scoring clock: as `subscribe`, with a tick for every 33 ms of audio a late frame missed. */
  subscribeTicks(listener: PositionListener): () => void;
  getCurrentTime(): Seconds;
  seek(target: Seconds): void;
  setGuideVolume(volume: number): void;
  getScoringBuffer(): AudioBufferLike | null;
  startPlayback(): void;
  /** Stops the sound without the user's pause (a skipped outro). */
  pauseAudio(): void;
  handlePause(): void;
  handleContinue(): void;
  handleExit(): void;
}

/** Tests draw a screen part with a state and actions of their own. */
export const playbackTransport = createStatePair<PlaybackTransportState, PlaybackTransportActions>("PlaybackTransport");
export const usePlaybackTransportState = playbackTransport.useState;
export const usePlaybackTransportActions = playbackTransport.useActions;

/** How long the page waits for `stems-ready` before it gives up and returns to the library. */
export const stemsReadyTimeoutMs = 120_000;

interface StemsReady {
  file_hash?: unknown;
  error?: unknown;
}

/** Leaves the player for the start page with an error notice. */
export function useLeavePlayback() {
  const navigate = useNavigate();
  return useCallback(
    (message: string) => {
      toast.error(message);
      navigate("/", { replace: true });
    },
    [navigate],
  );
}

/**
 * Closes the separate playback window. Its player is not unmounted before the window goes, so the
 * phones are told here that nothing plays any more; the window closes once they were (or the
 * telling failed).
 */
async function leaveSessionWindow(): Promise<void> {
  await Promise.all([callCommand("set_playback_status", idleStatus), callCommand("set_playback_progress", idleProgress)].map((sent) => sent.catch(() => undefined)));
  await closeCurrentWindow();
}

export function PlaybackTransportProvider({
  fileHash,
  guideVolume,
  masterVolume,
  children,
  environment,
  adapter = playbackAdapter,
  stemsTimeoutMs = stemsReadyTimeoutMs,
}: {
  fileHash: string;
  guideVolume: number;
  masterVolume: number;
  children: ReactNode;
  environment?: StemPlayerEnvironment;
  adapter?: PlaybackAdapter;
  stemsTimeoutMs?: number;
}) {
  const navigate = useNavigate();
  const leave = useLeavePlayback();
  // The initial volumes are read once; later changes reach the engine through setGuideVolume.
  const [engine] = useState(() => new StemPlayer(environment ?? browserEnvironment(), { guide: guideVolume, master: masterVolume }));
  const engineState = useSyncExternalStore(engine.onStateChange, engine.getState, engine.getState);
  const [stemsReady, setStemsReady] = useState<string | null>(null);
  const [paused, setPaused] = useState(false);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    const timer = window.setTimeout(() => {
      if (live) leave(translate("playback.playbackTransportContext.stemsTimedOut", { seconds: Math.round(stemsTimeoutMs / 1000) }));
    }, stemsTimeoutMs);
    const conversionFailed = (error: string) => {
      window.clearTimeout(timer);
      leave(translate("playback.playbackTransportContext.stemConversionFailed", { value1: error }));
    };
    listenEvent<StemsReady | null>("stems-ready", ({ payload }) => {
      if (!live || payload?.file_hash !== fileHash) return;
      if (typeof payload.error === "string" && payload.error !== "") {
        conversionFailed(payload.error);
        return;
      }
      window.clearTimeout(timer);
      setStemsReady(fileHash);
    }).then((off) => {
      if (!live) {
        off();
        return;
      }
      unlisten = off;
      // Sent only once the listening is in place, so the answer cannot be missed. A refused
      // request (a browser page) would never be answered by an event: end the wait at once.
      callCommand("ensure_mp3_stems", { fileHash }).catch((error: unknown) => {
        if (live) conversionFailed(errorMessage(error) ?? translate("common.errors.unknown"));
      });
    });
    return () => {
      live = false;
      window.clearTimeout(timer);
      unlisten?.();
    };
  }, [fileHash, leave, stemsTimeoutMs]);

  const enabled = stemsReady === fileHash;
  useEffect(() => {
    if (!enabled) return;
    void engine.load(fileHash, adapter);
    return () => engine.unload();
  }, [adapter, enabled, engine, fileHash]);

  useEffect(() => {
    if (engineState.error) leave(engineState.error);
  }, [engineState.error, leave]);

  const actions = useMemo<PlaybackTransportActions>(
    () => ({
      subscribe: engine.subscribe,
      subscribeTicks: engine.subscribeTicks,
      getCurrentTime: engine.getCurrentTime,
      seek: engine.seek,
      setGuideVolume: engine.setGuideVolume,
      getScoringBuffer: engine.getScoringBuffer,
      startPlayback: engine.play,
      pauseAudio: engine.pause,
      handlePause: () => {
        engine.pause();
        setPaused(true);
      },
      handleContinue: () => {
        setPaused(false);
        engine.resume();
      },
      handleExit: () => {
        engine.cleanup();
        if (isSessionPlaybackWindow()) void leaveSessionWindow();
        else navigate("/", { replace: true });
      },
    }),
    [engine, navigate],
  );

  const state = useMemo<PlaybackTransportState>(() => ({ ...engineState, paused }), [engineState, paused]);
  return (
    <playbackTransport.Provider state={state} actions={actions}>
      {children}
    </playbackTransport.Provider>
  );
}
