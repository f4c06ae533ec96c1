// The start of a song: the loading cover stays until the audio, the lyrics and the background of
// the theme that is current now are all ready; then two frames pass and the song starts, unless
// the user paused while it loaded: then it waits at its start until the user continues.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { usePlaybackThemeState } from "../theme/PlaybackThemeProvider";
import { themeKey } from "@/records/themes";
import { usePlaybackTranscriptState } from "../timeline/PlaybackTranscriptProvider";
import { usePlaybackTransportActions, usePlaybackTransportState } from "../transport/PlaybackTransportProvider";
import { createStatePair } from "@/ui/statePair";

export interface PlaybackStartupState {
  started: boolean;
}
export interface PlaybackStartupActions {
  markBackgroundReady(themeKey: string): void;
}

const startupPair = createStatePair<PlaybackStartupState, PlaybackStartupActions>("PlaybackStartup");
export const usePlaybackStartupState = startupPair.useState;
export const usePlaybackStartupActions = startupPair.useActions;

export function PlaybackStartupProvider({ children }: { children: ReactNode }) {
  const transport = usePlaybackTransportState();
  const { startPlayback } = usePlaybackTransportActions();
  const transcript = usePlaybackTranscriptState();
  const currentTheme = themeKey(usePlaybackThemeState().theme);
  const [readyTheme, setReadyTheme] = useState<string | null>(null);
  const [started, setStarted] = useState(false);

  const conditions = transport.isReady && transcript.isReady && readyTheme === currentTheme;
  const begun = useRef(false);
  const paused = useRef(transport.paused);
  paused.current = transport.paused;
  useEffect(() => {
    if (begun.current || !conditions) return;
    let cancelled = false;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (cancelled) return;
        begun.current = true;
        setStarted(true);
        requestAnimationFrame(() => {
          if (!paused.current) startPlayback();
        });
      }),
    );
    return () => {
      cancelled = true;
    };
  }, [conditions, startPlayback]);

  const actions = useMemo<PlaybackStartupActions>(() => ({ markBackgroundReady: setReadyTheme }), []);
  const state = useMemo(() => ({ started }), [started]);
  return (
    <startupPair.Provider state={state} actions={actions}>
      {children}
    </startupPair.Provider>
  );
}
