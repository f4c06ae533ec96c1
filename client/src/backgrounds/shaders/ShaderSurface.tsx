// One shader program drawn over the whole surface behind the lyrics, its uniforms driven each
// display frame from the song's clock and the singers' analyser. Drawn at one framebuffer pixel
// per CSS pixel, without tone mapping or colour conversion: the programs write sRGB themselves.
// A program that the renderer cannot build is reported as a failure, never left as a black
// screen; so is a drawing context the browser takes away (a GPU reset, a draw that never ends),
// and, for a user's program drawn in bands, frames that take too long.
import { Canvas, useFrame } from "@react-three/fiber";
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { translate } from "@/i18n/core";
import type { AnalyserSource } from "@/records/backgrounds";
import { advanceFrame, newFloatUniforms, newFrameState, newWaveBytes, type FloatUniforms } from "./frameUpdate";
import { assembleFragmentProgram, builtInBody } from "./programs";
import { frameBudgetSeconds } from "./programCount";
import { drawInBands, newBands, slowStreakMs } from "./piecedDraw";
import { createSurfaceRenderer, newWaveTexture, programFailure, surfaceMaterial } from "./surfaceRenderer";
import { emptyDraw } from "./timedDraw";

export interface ShaderSurfaceProps {
  shaderIndex: number;
  playing: boolean;
  /**
   * A user's program as its check left it (the whole fragment program, preprocessed), drawn as
   * given in place of the built-in one (the index is then ignored).
   */
  customFragment?: string | null;
  analyser: AnalyserSource | null;
  onReady: () => void;
  /** Sees the uniform values after each frame's update (tests and benchmarks watch them). */
  onFrame?: (uniforms: Readonly<FloatUniforms>) => void;
  /** Told when the program cannot be drawn (its message), or, when `banded`, draws too slowly. */
  onFailed?: (message: string) => void;
  /**
   * Draws a user's program in bands, sized from its worst case per pixel (null when not known),
   * and gives up when its frames are too slow (see `BandedFrames`).
   */
  banded?: { worstMsPerPixel: number | null };
}

/**
 * Draws the scene itself on every frame (a frame callback of positive priority takes the drawing
 * over), in bands (see `piecedDraw.ts`). On the first, the program is built by a draw that lets no
 * pixel through. Frames over the budget back to back give the surface up once they have taken
 * `slowStreakMs`; a page that was hidden in between (no frames run) starts afresh.
 */
function BandedFrames({ worstMsPerPixel, onSlow }: { worstMsPerPixel: number | null; onSlow: () => void }) {
  const built = useRef(false);
  const bands = useMemo(() => newBands(worstMsPerPixel), [worstMsPerPixel]);
  const slowMs = useRef(0);
  // Told once: the owner replaces the surface, and a frame may still run before it is gone.
  const reported = useRef(false);
  const latest = useRef(onSlow);
  latest.current = onSlow;
  useEffect(() => {
    const restart = () => {
      slowMs.current = 0;
    };
    document.addEventListener("visibilitychange", restart);
    return () => document.removeEventListener("visibilitychange", restart);
  }, []);
  useFrame(({ gl, scene, camera, size }) => {
    if (reported.current) return;
    if (!built.current) {
      built.current = true;
      emptyDraw(gl, scene, camera);
    }
    // On the page a frame stops at the budget: the rest of it would hold the page.
    const budgetMs = frameBudgetSeconds * 1000;
    const spent = drawInBands(gl, scene, camera, Math.max(1, Math.floor(size.width)), Math.max(1, Math.floor(size.height)), bands, budgetMs);
    slowMs.current = spent <= budgetMs ? 0 : slowMs.current + spent;
    if (slowMs.current > slowStreakMs) {
      reported.current = true;
      latest.current();
    }
  }, 1);
  return null;
}

function Plane({
  fragment,
  playing,
  analyser,
  onFrame,
}: {
  fragment: string;
  playing: boolean;
  analyser: AnalyserSource | null;
  onFrame?: ShaderSurfaceProps["onFrame"];
}) {
  // Made once per surface: the clocks, the uniform values and the wave texture.
  const parts = useMemo(() => {
    const wave = newWaveBytes();
    return { state: newFrameState(), uniforms: newFloatUniforms(), wave, texture: newWaveTexture(wave) };
  }, []);
  const material = useMemo(() => surfaceMaterial(fragment, { ...parts.uniforms, uWave: { value: parts.texture } }), [fragment, parts]);
  useEffect(() => () => material.dispose(), [material]);
  useEffect(() => () => parts.texture.dispose(), [parts]);
  const live = useRef({ playing, analyser, onFrame });
  live.current = { playing, analyser, onFrame };
  useFrame((_, dt) => {
    const { playing: now, analyser: source, onFrame: watch } = live.current;
    if (advanceFrame(parts.state, parts.uniforms, parts.wave, dt, now, source?.current ?? null)) parts.texture.needsUpdate = true;
    watch?.(parts.uniforms);
  });
  return (
    <mesh frustumCulled={false} material={material}>
      <planeGeometry args={[2, 2]} />
    </mesh>
  );
}

export function ShaderSurface({ shaderIndex, playing, customFragment, analyser, onReady, onFrame, onFailed, banded }: ShaderSurfaceProps) {
  const builtIn = useMemo(() => assembleFragmentProgram(builtInBody(shaderIndex)), [shaderIndex]);
  const fragment = customFragment ?? builtIn;
  const custom = customFragment != null;
  const reportReady = useRef(onReady);
  reportReady.current = onReady;
  const reportFailure = useRef(onFailed);
  reportFailure.current = onFailed;
  // The renderer lets its context go when the surface is taken down, from a layout effect of the
  // canvas, after this one is cleaned up: that is no failure.
  const shown = useRef(true);
  useLayoutEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const onSlow = useMemo(() => () => reportFailure.current?.(translate("playback.background.tooSlow")), []);
  return (
    <div className="background-surface" style={{ position: "absolute", inset: 0 }} data-testid="shader-surface">
      <Canvas
        dpr={1}
        flat
        linear
        gl={({ canvas }) => createSurfaceRenderer(canvas as HTMLCanvasElement)}
        onCreated={({ gl }) => {
          gl.domElement.addEventListener("webglcontextlost", () => {
            if (!shown.current) return;
            console.error("[background] The drawing context was lost");
            reportFailure.current?.(translate("playback.background.contextLost"));
          });
          gl.debug.onShaderError = (context, program, vertex, fragmentShader) => {
            const failure = programFailure(context, program, vertex, fragmentShader);
            console.error(`[background] The shader could not be built: ${failure}`);
            reportFailure.current?.(translate("playback.shader.compileError", { error: failure }));
          };
          requestAnimationFrame(() => reportReady.current());
        }}
      >
        {/* A new program gives a new material: keyed by the index, or "custom". */}
        <Plane key={custom ? "custom" : shaderIndex} fragment={fragment} playing={playing} analyser={analyser} onFrame={onFrame} />
        {banded ? <BandedFrames key={`banded-${custom ? "custom" : shaderIndex}`} worstMsPerPixel={banded.worstMsPerPixel} onSlow={onSlow} /> : null}
      </Canvas>
    </div>
  );
}
