// What the player screen draws behind the lyrics for the current theme. The shaders, the stock
// videos, custom backgrounds and the singers' analyser are the backgrounds module's: the app shell
// hands them to the player screen as drawers.
import { useCallback, useMemo, type ComponentType, type ReactNode } from "react";
import type { AnalyserPair, AnalyserSource, BackgroundEnvironment } from "@/records/backgrounds";
import type { PlaybackMicState } from "@/records/playbackMic";
import { themeKey, type CustomBackground, type Theme, type VideoFlavor } from "@/records/themes";
import { usePlaybackMicState } from "../mic/PlaybackMicContext";
import { usePlaybackStartupActions } from "../screen/PlaybackStartupProvider";
import { playbackAdapter } from "../transport/adapter";
import { usePlaybackTransportState } from "../transport/PlaybackTransportProvider";
import { SourceVideo } from "../video/SourceVideo";
import { BackgroundLifecycleProvider, useBackgroundLifecycle } from "./BackgroundLifecycle";
import { usePlaybackThemeState } from "./PlaybackThemeProvider";

/** Drawers of the background kinds, each reporting to the lifecycle. */
export interface BackgroundDrawers {
  /** Listens to the ready singers for the whole screen and hands its analysis down. */
  Analyser: ComponentType<{ pairs: readonly AnalyserPair[]; children: (source: AnalyserSource | null) => ReactNode }>;
  Shader: ComponentType<{ shaderIndex: number; id: string; env: BackgroundEnvironment; mic: PlaybackMicState }>;
  Pixabay: ComponentType<{ flavor: VideoFlavor; env: BackgroundEnvironment }>;
  Custom: ComponentType<{ background: CustomBackground; env: BackgroundEnvironment }>;
}

function useEnvironment(analyser: AnalyserSource | null): BackgroundEnvironment {
  const { isPlaying } = usePlaybackTransportState();
  const reports = useBackgroundLifecycle();
  return useMemo(() => ({ playing: isPlaying, analyser, media: playbackAdapter, reports }), [analyser, isPlaying, reports]);
}

function SourceTheme() {
  const { sourceVideoPath, sourceVideoTempoRatio } = usePlaybackThemeState();
  const { ready } = useBackgroundLifecycle();
  return <SourceVideo path={sourceVideoPath} tempoRatio={sourceVideoTempoRatio} active onReady={ready} />;
}

/** Plasma, the first built-in program, in place of a background that failed. */
function Fallback({ drawers, analyser }: { drawers: BackgroundDrawers; analyser: AnalyserSource | null }) {
  const env = useEnvironment(analyser);
  const mic = usePlaybackMicState();
  return <drawers.Shader shaderIndex={0} id="plasma" env={env} mic={mic} />;
}

function ThemeDrawing({ drawers, theme, flavor, analyser }: { drawers: BackgroundDrawers; theme: Theme; flavor: VideoFlavor; analyser: AnalyserSource | null }) {
  const env = useEnvironment(analyser);
  const mic = usePlaybackMicState();
  switch (theme.kind) {
    case "source":
      return <SourceTheme />;
    case "shader":
      return <drawers.Shader shaderIndex={theme.shaderIndex} id={theme.id} env={env} mic={mic} />;
    case "pixabay":
      return <drawers.Pixabay flavor={flavor} env={env} />;
    case "custom":
      return <drawers.Custom background={theme.background} env={env} />;
  }
}

export function PlaybackBackground({ drawers }: { drawers: BackgroundDrawers }) {
  const { theme, videoFlavor, sourceVideoPath, sourceVideoTempoRatio } = usePlaybackThemeState();
  const { markBackgroundReady } = usePlaybackStartupActions();
  const mic = usePlaybackMicState();
  const key = themeKey(theme);
  const onReady = useCallback((k: string) => markBackgroundReady(k), [markBackgroundReady]);
  const pairs = useMemo(() => mic.players.map((p) => ({ captureId: p.id, enabled: p.micReady })), [mic.players]);
  const Analyser = drawers.Analyser;
  return (
    <div className="playback-background">
      {/* A video song keeps its video following the song under every other theme, hidden. */}
      {sourceVideoPath && key !== "source" ? <SourceVideo path={sourceVideoPath} tempoRatio={sourceVideoTempoRatio} active={false} onReady={() => undefined} /> : null}
      <Analyser pairs={pairs}>
        {(analyser) => (
          <BackgroundLifecycleProvider key={key} themeKey={key} onReady={onReady} fallback={<Fallback drawers={drawers} analyser={analyser} />}>
            <ThemeDrawing drawers={drawers} theme={theme} flavor={videoFlavor} analyser={analyser} />
          </BackgroundLifecycleProvider>
        )}
      </Analyser>
    </div>
  );
}
