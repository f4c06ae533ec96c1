import { describe, expect, it } from "vitest";
import { createPitchDetector, detectPitch, frameSize, SampleRing } from "./pitch";
import {
  analyzeReferenceTrack,
  foldToOctaveOf,
  LiveReference,
  medianOf,
  pitchSimilarity,
  PitchSeries,
  ScoreAccumulator,
  smoothPitch,
  type ScoringSamples,
} from "./scoring";
import { sungMelody } from "@/test/signals";

const rate = 48000;
const melody = [
  { frequency: 220, seconds: 2.0 },
  { frequency: null, seconds: 0.5 },
  { frequency: 262, seconds: 2.0 },
  { frequency: 294, seconds: 2.0 },
  { frequency: null, seconds: 0.5 },
  { frequency: 247, seconds: 2.0 },
];
// Steady notes: vibrato is the detector's test; here it would only blur the comparison.
const reference: ScoringSamples = { samples: sungMelody(melody, rate, { vibratoCents: 0 }), sampleRate: rate };

/**
 * Sings the melody shifted by `ratio` and heard `delaySec` late, and scores it the way a slot
 * does: a tick every 33 ms, the singer's pitch from the newest 2048 samples, the reference read
 * `latencySec` earlier.
 */
let referenceTrack: ReturnType<typeof analyzeReferenceTrack> | null = null;

function sing(ratio: number | null, delaySec: number, latencySec: number): number {
  referenceTrack ??= analyzeReferenceTrack(reference);
  const track = referenceTrack;
  const singer =
    ratio === null
      ? new Float32Array(reference.samples.length)
      : sungMelody(
          melody.map((n) => ({ ...n, frequency: n.frequency === null ? null : n.frequency * ratio })),
          rate,
          { vowel: "u", vibratoCents: 0 },
        );
  const delay = Math.round(delaySec * rate);
  const heard = new Float32Array(singer.length + delay);
  heard.set(singer, delay);
  const live = new LiveReference(reference);
  const accumulator = new ScoreAccumulator(track.singableTime);
  const ring = new SampleRing(4096);
  const frame = new Float32Array(frameSize);
  const detector = createPitchDetector();
  let fed = 0;
  for (let t = 0; t < reference.samples.length / rate; t += 0.033) {
    const upTo = Math.min(heard.length, Math.floor(t * rate));
    ring.push(heard.subarray(fed, upTo));
    fed = upTo;
    const singerPitch = ring.readMostRecent(frame) ? detectPitch(detector, frame, rate) : null;
    const referencePitch = live.pitchAt(t, latencySec);
    const similarity = referencePitch !== null && singerPitch !== null ? pitchSimilarity(referencePitch, singerPitch) : 0;
    accumulator.accumulate(t, referencePitch, singerPitch, similarity);
  }
  return accumulator.score();
}

// Seconds of audio through the detector: room for a loaded machine.
const slow = { timeout: 30000 };

describe("scores of a sung melody", () => {
  it.each([
    ["on the notes", 1, 950, 1000],
    ["an octave down", 0.5, 950, 1000],
    ["three semitones off", 2 ** (3 / 12), 450, 550],
    ["silent", null, 0, 0],
  ])("singing %s", slow, (_name, ratio, low, high) => {
    const score = sing(ratio, 0, 0);
    expect(score).toBeGreaterThanOrEqual(low);
    expect(score).toBeLessThanOrEqual(high);
  });

  it("scores a singer heard 80 ms late with 0.08 s compensation like one on time", slow, () => {
    const onTime = sing(1, 0, 0);
    const late = sing(1, 0.08, 0.08);
    expect(Math.abs(late - onTime)).toBeLessThanOrEqual(10);
    expect(sing(1, 0.08, 0)).toBeLessThan(late);
  });
});

describe("comparison rules", () => {
  it.each([
    [440, 440, 1],
    [440, 220, 1],
    [440, 440 * 2 ** (1 / 12), 1 - 1 / 6],
    [440, 440 * 2 ** (3 / 12), 0.5],
    [440, 440 * 2 ** (-3 / 12), 0.5],
    [440, 440 * 2 ** (6 / 12), 0],
    [440, 440 * 2 ** (9 / 12), 0.5],
  ])("similarity of %f and %f is %f", (r, s, expected) => {
    expect(pitchSimilarity(r, s)).toBeCloseTo(expected, 6);
  });

  it("smooths, folds and takes medians", () => {
    expect(smoothPitch(null, 200)).toBe(200);
    expect(smoothPitch(100, null)).toBeNull();
    expect(smoothPitch(100, 200)).toBeCloseTo(145);
    expect(foldToOctaveOf(60, 74)).toBe(62);
    expect(foldToOctaveOf(60, 66)).toBe(54);
    expect(foldToOctaveOf(60, 54)).toBe(54);
    expect(medianOf([])).toBeNull();
    expect(medianOf([3, 1, 2])).toBe(2);
    expect(medianOf([4, 1, 2, 3])).toBe(2.5);
  });
});

describe("ScoreAccumulator", () => {
  it("credits at most 0.1 s a tick and rewinds a backward seek exactly", () => {
    const acc = new ScoreAccumulator(10);
    acc.accumulate(0.05, 440, 440, 1);
    acc.accumulate(5.05, 440, 440, 1); // a stalled page
    expect(acc.earned).toBeCloseTo(0.15);
    for (let t = 29.85; t <= 30.06; t += 0.1) acc.accumulate(t, 440, 440, 1);
    const before = acc.earned;
    acc.rewind(30.0); // the last contribution spans 29.95–30.05: half of it stays
    expect(acc.earned).toBeCloseTo(before - 0.05);
    acc.accumulate(29.0, 440, 440, 1);
    expect(acc.earned).toBeCloseTo(0.15);
  });

  it("counts only voiced reference time, and a reference without pitch scores 0", () => {
    const acc = new ScoreAccumulator(1);
    for (let t = 0.1; t <= 2.05; t += 0.1) acc.accumulate(t, t < 1.05 ? 440 : null, 440, 1);
    expect(acc.score()).toBe(1000);
    const none = new ScoreAccumulator(0);
    none.accumulate(0.1, 440, 440, 1);
    none.accumulate(0.2, 440, 440, 1);
    expect(none.totalSingable).toBe(0.5);
    expect(none.score()).toBe(0);
  });
});

describe("PitchSeries", () => {
  it("keeps at most 200 points, 0.02 s apart, and rewinds", () => {
    const series = new PitchSeries();
    series.setOctaveAnchor(57);
    for (let i = 0; i < 600; i++) series.tryPush(220, 440, 1, i * 0.01);
    const snap = series.snapshot();
    expect(snap.times).toHaveLength(200);
    for (let i = 1; i < snap.times.length; i++) expect(snap.times[i]! - snap.times[i - 1]!).toBeGreaterThanOrEqual(0.0199);
    expect(snap.displaySemitones.at(-1)).toBeCloseTo(57); // drawn in the reference's octave
    series.rewind(5.0);
    expect(series.times.at(-1)).toBeLessThanOrEqual(5.0);
    series.tryPush(220, null, 0, 5.03);
    expect(series.smoothedUser).toBeNull();
    series.tryPush(220, 300, 0, 5.06);
    expect(series.smoothedUser).toBe(300); // the raw value after a tick without pitch
  });
});

describe("analyzeReferenceTrack", () => {
  it("measures the voiced time and the register of the reference", () => {
    const track = analyzeReferenceTrack(reference);
    expect(track.intervalSec).toBeCloseTo(1024 / rate);
    expect(track.singableTime).toBeGreaterThan(7.7);
    expect(track.singableTime).toBeLessThan(8.1);
    expect(track.octaveAnchorSemitone).toBeGreaterThan(57);
    expect(track.octaveAnchorSemitone).toBeLessThan(62);
    expect(analyzeReferenceTrack(null).pitches).toEqual([]);
  });
});
