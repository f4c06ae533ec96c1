// What the player screen draws behind the lyrics for the current theme. The shaders, the stock
// videos, custom backgrounds and the singers' analyser come from the app shell as drawers; until
// a drawer is registered for a kind, plasma stands in for it.
import { useCallback, useMemo, type ComponentType, type ReactNode } from "react";
import { createStore, useStore } from "@/ui/store";
import type { AnalyserPair, AnalyserSource, BackgroundEnvironment } from "@/records/backgrounds";
import type { PlaybackMicState } from "@/records/playbackMic";
import { themeKey, type CustomBackground, type Theme, type VideoFlavor } from "@/records/themes";
import { usePlaybackMicState } from "../mic/PlaybackMicContext";
import { usePlaybackStartupActions } from "../screen/PlaybackStartupProvider";
import { playbackAdapter } from "../transport/adapter";
import { usePlaybackTransportState } from "../transport/PlaybackTransportProvider";
import { SourceVideo } from "../video/SourceVideo";
import { BackgroundLifecycleProvider, useBackgroundLifecycle } from "./BackgroundLifecycle";
import { PlasmaBackground } from "./PlasmaBackground";
import { usePlaybackThemeState } from "./PlaybackThemeProvider";

export interface BackgroundDrawers {
  /** Listens to the ready singers for the whole screen and hands its analysis down. */
  Analyser?: ComponentType<{ pairs: readonly AnalyserPair[]; children: (source: AnalyserSource | null) => ReactNode }>;
  Shader?: ComponentType<{ shaderIndex: number; id: string; env: BackgroundEnvironment; mic: PlaybackMicState }>;
  Pixabay?: ComponentType<{ flavor: VideoFlavor; env: BackgroundEnvironment }>;
  Custom?: ComponentType<{ background: CustomBackground; env: BackgroundEnvironment }>;
}

/** Drawers of the background kinds that come with their own module; each reports to the lifecycle. */
export const backgroundDrawers = createStore<BackgroundDrawers>({});

function NoAnalyser({ children }: { children: (source: AnalyserSource | null) => ReactNode }) {
  return <>{children(null)}</>;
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

/** Plasma in place of a background that failed: the built-in program, or the plain one. */
function Fallback({ analyser }: { analyser: AnalyserSource | null }) {
  const drawers = useStore(backgroundDrawers);
  const env = useEnvironment(analyser);
  const mic = usePlaybackMicState();
  if (drawers.Shader) return <drawers.Shader shaderIndex={0} id="plasma" env={env} mic={mic} />;
  return <PlasmaBackground lenient />;
}

function ThemeDrawing({ theme, flavor, analyser }: { theme: Theme; flavor: VideoFlavor; analyser: AnalyserSource | null }) {
  const drawers = useStore(backgroundDrawers);
  const env = useEnvironment(analyser);
  const mic = usePlaybackMicState();
  if (theme.kind === "source") return <SourceTheme />;
  if (theme.kind === "shader" && drawers.Shader) return <drawers.Shader shaderIndex={theme.shaderIndex} id={theme.id} env={env} mic={mic} />;
  if (theme.kind === "pixabay" && drawers.Pixabay) return <drawers.Pixabay flavor={flavor} env={env} />;
  if (theme.kind === "custom" && drawers.Custom) return <drawers.Custom background={theme.background} env={env} />;
  return <PlasmaBackground />;
}

export function PlaybackBackground() {
  const { theme, videoFlavor, sourceVideoPath, sourceVideoTempoRatio } = usePlaybackThemeState();
  const { markBackgroundReady } = usePlaybackStartupActions();
  const drawers = useStore(backgroundDrawers);
  const mic = usePlaybackMicState();
  const key = themeKey(theme);
  const onReady = useCallback((k: string) => markBackgroundReady(k), [markBackgroundReady]);
  const pairs = useMemo(() => mic.players.map((p) => ({ captureId: p.id, enabled: p.micReady })), [mic.players]);
  const Analyser = drawers.Analyser ?? NoAnalyser;
  return (
    <div className="playback-background">
      {/* A video song keeps its video following the song under every other theme, hidden. */}
      {sourceVideoPath && key !== "source" ? <SourceVideo path={sourceVideoPath} tempoRatio={sourceVideoTempoRatio} active={false} onReady={() => undefined} /> : null}
      <Analyser pairs={pairs}>
        {(analyser) => (
          <BackgroundLifecycleProvider key={key} themeKey={key} onReady={onReady} fallback={<Fallback analyser={analyser} />}>
            <ThemeDrawing theme={theme} flavor={videoFlavor} analyser={analyser} />
          </BackgroundLifecycleProvider>
        )}
      </Analyser>
    </div>
  );
}
