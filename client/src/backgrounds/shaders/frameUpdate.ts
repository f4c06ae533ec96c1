// One drawing surface's clocks and audio blend, advanced once per display frame from the
// analyser's latest output. Allocates nothing: the state, the uniform values and the wave bytes
// are made once per surface.
import type { AnalyserOutput } from "@/records/backgrounds";

export interface FrameState {
  time: number;
  timeFast: number;
  timeSlow: number;
  reactiveBlend: number;
}

export const floatUniformNames = [
  "uTime",
  "uTimeFast",
  "uTimeSlow",
  "uAudioReactive",
  "uVolume",
  "uLow",
  "uMid",
  "uHigh",
  "uCentroid",
  "uPitch",
  "uEnergy",
  "uHue",
  "uFlow",
] as const;
export type FloatUniform = (typeof floatUniformNames)[number];
export type FloatUniforms = Record<FloatUniform, { value: number }>;

export const waveTexels = 256;
export const silentTexel = 127;
const blendTau = 0.4;

export function newFrameState(): FrameState {
  return { time: 0, timeFast: 0, timeSlow: 0, reactiveBlend: 0 };
}

export function newFloatUniforms(): FloatUniforms {
  const uniforms = {} as FloatUniforms;
  for (const name of floatUniformNames) uniforms[name] = { value: 0 };
  uniforms.uCentroid.value = 0.5;
  uniforms.uPitch.value = 0.5;
  return uniforms;
}

export function newWaveBytes(): Uint8Array {
  return new Uint8Array(waveTexels).fill(silentTexel);
}

/**
 * Advances the surface by `dt` seconds. Returns true when the wave bytes changed and the texture
 * must be uploaded.
 */
export function advanceFrame(
  state: FrameState,
  uniforms: FloatUniforms,
  wave: Uint8Array,
  dt: number,
  playing: boolean,
  output: AnalyserOutput | null,
): boolean {
  const target = output ? 1 : 0;
  state.reactiveBlend += (target - state.reactiveBlend) * (1 - Math.exp(-dt / Math.max(0.000001, blendTau)));
  if (playing) {
    const a = (output?.volume ?? 0) * state.reactiveBlend;
    state.time += dt;
    state.timeFast += dt * (1 + 1.4 * a);
    state.timeSlow += dt * Math.max(0.35, 1 - 0.65 * a);
  }
  uniforms.uTime.value = state.time;
  uniforms.uTimeFast.value = state.timeFast;
  uniforms.uTimeSlow.value = state.timeSlow;
  uniforms.uAudioReactive.value = state.reactiveBlend;
  uniforms.uVolume.value = output?.volume ?? 0;
  uniforms.uLow.value = output?.low ?? 0;
  uniforms.uMid.value = output?.mid ?? 0;
  uniforms.uHigh.value = output?.high ?? 0;
  uniforms.uCentroid.value = output?.centroid ?? 0.5;
  uniforms.uPitch.value = output?.pitch ?? 0.5;
  uniforms.uEnergy.value = output?.energy ?? 0;
  uniforms.uHue.value = output?.hue ?? 0;
  uniforms.uFlow.value = output?.flow ?? 0;

  if (output && output.wave.length === waveTexels) {
    for (let i = 0; i < waveTexels; i++) {
      const texel = Math.trunc(output.wave[i]! * 127.5 + 127.5);
      wave[i] = texel < 0 ? 0 : texel > 255 ? 255 : texel;
    }
    return true;
  }
  let changed = false;
  for (let i = 0; i < waveTexels; i++) {
    if (wave[i] !== silentTexel) {
      wave[i] = silentTexel;
      changed = true;
    }
  }
  return changed;
}
