// One shader program drawn over the whole surface behind the lyrics, its uniforms driven each
// display frame from the song's clock and the singers' analyser. Drawn at one framebuffer pixel
// per CSS pixel, without tone mapping or colour conversion: the programs write sRGB themselves.
import { Canvas, useFrame } from "@react-three/fiber";
import { useEffect, useMemo, useRef } from "react";
import { ClampToEdgeWrapping, DataTexture, LinearFilter, RedFormat, ShaderMaterial, UnsignedByteType } from "three";
import type { AnalyserSource } from "@/records/backgrounds";
import { advanceFrame, newFloatUniforms, newFrameState, newWaveBytes, waveTexels, type FloatUniforms } from "./frameUpdate";
import { assembleFragmentProgram, builtInBody, vertexProgram } from "./programs";

export interface ShaderSurfaceProps {
  shaderIndex: number;
  playing: boolean;
  /** A user's shader body; replaces the built-in program (the index is then ignored). */
  customProgram?: string | null;
  analyser: AnalyserSource | null;
  onReady: () => void;
  /** Sees the uniform values after each frame's update (tests and benchmarks watch them). */
  onFrame?: (uniforms: Readonly<FloatUniforms>) => void;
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
    const texture = new DataTexture(wave, waveTexels, 1, RedFormat, UnsignedByteType);
    texture.magFilter = LinearFilter;
    texture.minFilter = LinearFilter;
    texture.wrapS = ClampToEdgeWrapping;
    texture.wrapT = ClampToEdgeWrapping;
    texture.needsUpdate = true;
    return { state: newFrameState(), uniforms: newFloatUniforms(), wave, texture };
  }, []);
  const material = useMemo(
    () => new ShaderMaterial({ vertexShader: vertexProgram, fragmentShader: fragment, uniforms: { ...parts.uniforms, uWave: { value: parts.texture } } }),
    [fragment, parts],
  );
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

export function ShaderSurface({ shaderIndex, playing, customProgram, analyser, onReady, onFrame }: ShaderSurfaceProps) {
  const body = customProgram ?? builtInBody(shaderIndex);
  const fragment = useMemo(() => assembleFragmentProgram(body), [body]);
  const reportReady = useRef(onReady);
  reportReady.current = onReady;
  return (
    <div className="background-surface" style={{ position: "absolute", inset: 0 }} data-testid="shader-surface">
      <Canvas
        dpr={1}
        flat
        linear
        gl={{ antialias: false, alpha: false, depth: false, stencil: false }}
        onCreated={() => requestAnimationFrame(() => reportReady.current())}
      >
        {/* A new program gives a new material: keyed by the index, or "custom". */}
        <Plane key={customProgram != null ? "custom" : shaderIndex} fragment={fragment} playing={playing} analyser={analyser} onFrame={onFrame} />
      </Canvas>
    </div>
  );
}
