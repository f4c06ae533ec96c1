// A built-in shader background. The pitch guide's note lane is drawn over its picture by the
// overlay the host hands in; its canvases take no pointer input.
import type { ReactNode } from "react";
import type { BackgroundEnvironment } from "@/records/backgrounds";
import { ShaderSurface } from "./shaders/ShaderSurface";

export function BuiltInShaderView({ shaderIndex, env, overlay = null }: { shaderIndex: number; env: BackgroundEnvironment; overlay?: ReactNode }) {
  const surface = <ShaderSurface shaderIndex={shaderIndex} playing={env.playing} analyser={env.analyser} onReady={env.reports.ready} onFailed={env.reports.failed} />;
  if (!overlay) return surface;
  return (
    <div className="pitch-guide-background" style={{ position: "absolute", inset: 0 }} data-testid="pitch-guide">
      {surface}
      {overlay}
    </div>
  );
}
