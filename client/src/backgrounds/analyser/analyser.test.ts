import { describe, expect, it } from "vitest";
import { CaptureStore, mixCaptures } from "./captureMix";
import { analysisWindow, ReactiveAnalyzer } from "./reactiveAnalyzer";

const tone = (hz: number, rate: number, amplitude = 0.5, length = analysisWindow, phase = 0) =>
  Float32Array.from({ length }, (_, i) => amplitude * Math.sin((2 * Math.PI * hz * (i + phase)) / rate));

const analyzer = () => new ReactiveAnalyzer(80, 1000, 0.012);

describe("ReactiveAnalyzer", () => {
  it("drives the pitch of a 440 Hz tone towards its bin, 421.875 Hz", () => {
    const a = analyzer();
    let out = a.analyze(tone(440, 48000), 48000);
    expect(out.pitch).toBeGreaterThan(0.49);
    for (let i = 0; i < 1500; i++) out = a.analyze(tone(440, 48000), 48000);
    expect(out.pitch).toBeCloseTo((421.875 - 80) / 920, 3);
    expect(out.volume).toBeCloseTo(Math.min(1, (0.5 / Math.SQRT2) * 6), 2);
    expect(out.mid).toBeGreaterThan(out.high);
    expect(out.energy).toBeGreaterThan(0.6);
    expect(out.wave).toHaveLength(256);
    expect(Math.max(...out.wave)).toBeGreaterThan(0.4);
  });

  it("leaves the pitch where it was for a loudest bin outside 80..1000 Hz, and in silence", () => {
    for (const hz of [60, 1500]) {
      const a = analyzer();
      let out = a.analyze(tone(hz, 48000), 48000);
      for (let i = 0; i < 50; i++) out = a.analyze(tone(hz, 48000), 48000);
      expect(out.pitch).toBe(0.5);
    }
    const a = analyzer();
    for (let i = 0; i < 300; i++) a.analyze(tone(440, 48000), 48000);
    const silence = new Float32Array(analysisWindow);
    let out = a.analyze(silence, 48000);
    const pitch = out.pitch;
    const volume = out.volume;
    for (let i = 0; i < 300; i++) out = a.analyze(silence, 48000);
    expect(out.pitch).toBe(pitch);
    expect(out.volume).toBeLessThan(volume / 100);
    expect(out.energy).toBeLessThan(0.01);
  });

  it("turns the hue one cycle in 14 s at neutral input", () => {
    const a = analyzer();
    const silence = new Float32Array(analysisWindow);
    let out = a.analyze(silence, 48000);
    for (let i = 1; i < 875; i++) out = a.analyze(silence, 48000); // 875 × 16 ms = 14 s
    expect(out.hue).toBeCloseTo(1, 6);
    // Silence has no brightness: the flow slows as the centroid falls from 0.5 towards 0.
    expect(out.flow).toBeLessThan((2 * Math.PI * 14) / 30);
    expect(out.flow).toBeGreaterThan(((2 * Math.PI * 14) / 30) * 0.4);
  });

  it("wants blocks of exactly 1024 samples", () => {
    expect(() => analyzer().analyze(new Float32Array(512), 48000)).toThrow("ReactiveAnalyzer expected 1024 samples");
  });
});

describe("mixCaptures", () => {
  it("resamples every capture to the highest rate and limits the sum", () => {
    const slow = new CaptureStore();
    const fast = new CaptureStore();
    slow.push(Float32Array.from({ length: 2048 }, () => 0.8), 44100);
    fast.push(Float32Array.from({ length: 2048 }, () => 0.7), 48000);
    const mix = new Float32Array(analysisWindow);
    expect(mixCaptures([slow, fast], mix)).toEqual({ contributed: 2, rate: 48000 });
    expect(mix.every((v) => v === 1)).toBe(true);
  });

  it("puts each capture's newest sample last, interpolating between samples", () => {
    const store = new CaptureStore();
    store.push(Float32Array.from({ length: 1500 }, (_, i) => i / 10000), 24000);
    const other = new CaptureStore();
    other.push(new Float32Array(4), 48000);
    const mix = new Float32Array(analysisWindow);
    expect(mixCaptures([store, other], mix)).toEqual({ contributed: 1, rate: 48000 });
    expect(mix[1023]).toBeCloseTo(0.1499, 6);
    expect(mix[1022]).toBeCloseTo(0.14985, 6);
  });

  it("does nothing before a capture has a sample rate or enough samples", () => {
    const store = new CaptureStore();
    const mix = new Float32Array(analysisWindow);
    expect(mixCaptures([store], mix).contributed).toBe(0);
    store.push(new Float32Array(1023), 48000);
    expect(mixCaptures([store], mix).contributed).toBe(0);
    store.push(new Float32Array(1), 48000);
    expect(mixCaptures([store], mix).contributed).toBe(1);
    store.clear();
    expect(store.sampleRate).toBe(0);
  });
});
