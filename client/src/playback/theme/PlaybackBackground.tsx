// What the player screen draws behind the lyrics for the current theme. The built-in shaders
// other than plasma, the stock videos and custom backgrounds draw through the registry below;
// until a drawer is registered for a kind, plasma stands in for it.
import { useCallback, type ComponentType } from "react";
import { createStore, useStore } from "@/ui/store";
import { usePlaybackStartupActions } from "../screen/PlaybackStartupProvider";
import { SourceVideo } from "../video/SourceVideo";
import { BackgroundLifecycleProvider, useBackgroundLifecycle } from "./BackgroundLifecycle";
import { PlasmaBackground } from "./PlasmaBackground";
import { usePlaybackThemeState } from "./PlaybackThemeProvider";
import { themeKey, type Theme, type VideoFlavor } from "@/records/themes";

export interface BackgroundDrawers {
  shader?: ComponentType<{ shaderIndex: number; id: string }>;
  pixabay?: ComponentType<{ flavor: VideoFlavor }>;
  custom?: ComponentType<{ background: Extract<Theme, { kind: "custom" }>["background"] }>;
}

/** Drawers of the background kinds that come with their own module; each reports to the lifecycle. */
export const backgroundDrawers = createStore<BackgroundDrawers>({});

function SourceTheme() {
  const { sourceVideoPath, sourceVideoTempoRatio } = usePlaybackThemeState();
  const { ready } = useBackgroundLifecycle();
  return <SourceVideo path={sourceVideoPath} tempoRatio={sourceVideoTempoRatio} active onReady={ready} />;
}

function ThemeDrawing({ theme, flavor }: { theme: Theme; flavor: VideoFlavor }) {
  const drawers = useStore(backgroundDrawers);
  if (theme.kind === "source") return <SourceTheme />;
  if (theme.kind === "shader" && theme.id !== "plasma" && drawers.shader) return <drawers.shader shaderIndex={theme.shaderIndex} id={theme.id} />;
  if (theme.kind === "pixabay" && drawers.pixabay) return <drawers.pixabay flavor={flavor} />;
  if (theme.kind === "custom" && drawers.custom) return <drawers.custom background={theme.background} />;
  return <PlasmaBackground />;
}

export function PlaybackBackground() {
  const { theme, videoFlavor, sourceVideoPath, sourceVideoTempoRatio } = usePlaybackThemeState();
  const { markBackgroundReady } = usePlaybackStartupActions();
  const key = themeKey(theme);
  const onReady = useCallback((k: string) => markBackgroundReady(k), [markBackgroundReady]);
  return (
    <div className="playback-background">
      {/* A video song keeps its video following the song under every other theme, hidden. */}
      {sourceVideoPath && key !== "source" ? <SourceVideo path={sourceVideoPath} tempoRatio={sourceVideoTempoRatio} active={false} onReady={() => undefined} /> : null}
      <BackgroundLifecycleProvider key={key} themeKey={key} onReady={onReady} fallback={<PlasmaBackground lenient />}>
        <ThemeDrawing theme={theme} flavor={videoFlavor} />
      </BackgroundLifecycleProvider>
    </div>
  );
}
