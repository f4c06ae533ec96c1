// The cost of one scoring tick with four singers, and of the reference pre-pass of a 4-minute
// song, measured in the browser with the application's own modules.
import { createPitchDetector, detectPitch, frameSize, SampleRing } from "@/microphones/pitch";
import { referenceTrackFor } from "@/microphones/referenceAnalysis";
import { analyzeReferenceTrack, LiveReference, pitchSimilarity, PitchSeries, ScoreAccumulator } from "@/microphones/scoring";
import { sungMelody } from "@/test/signals";

declare global {
  interface Window {
    runPitchBenchmark: () => Promise<unknown>;
  }
}

const rate = 48000;

function song(seconds: number): Float32Array {
  const notes: { frequency: number | null; seconds: number }[] = [];
  const scale = [196, 220, 247, 262, 294, 330, 349, 392];
  for (let t = 0, i = 0; t < seconds; i++) {
    const length = i % 5 === 4 ? 0.4 : 0.6;
    notes.push({ frequency: i % 5 === 4 ? null : scale[i % scale.length]!, seconds: length });
    t += length;
  }
  return sungMelody(notes, rate).subarray(0, seconds * rate);
}

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]!;

window.runPitchBenchmark = async () => {
  const reference = { samples: song(240), sampleRate: rate };

  // The pre-pass on this thread, then through the worker the application uses.
  let began = performance.now();
  const track = analyzeReferenceTrack(reference);
  const prepassMs = performance.now() - began;
  began = performance.now();
  await referenceTrackFor({}, reference);
  const prepassWorkerMs = performance.now() - began;

  // Four singers: each a ring fed 33 ms of samples, a tracker estimate, a scorer tick.
  const singing = song(60);
  const singers = [0, 1, 2, 3].map(() => {
    const samples = singing;
    return { samples, ring: new SampleRing(2 * frameSize), frame: new Float32Array(frameSize), detector: createPitchDetector(), series: new PitchSeries(), accumulator: new ScoreAccumulator(track.singableTime) };
  });
  const live = new LiveReference(reference);
  const tickSamples = Math.round(0.033 * rate);
  const ticks: number[] = [];
  let fed = 0;
  for (let tick = 0; tick < 1500; tick++) {
    const t = (fed + tickSamples) / rate;
    const start = performance.now();
    const referencePitch = live.pitchAt(t, 0);
    for (const s of singers) {
      s.ring.push(s.samples.subarray(fed, fed + tickSamples));
      const pitch = s.ring.readMostRecent(s.frame) ? detectPitch(s.detector, s.frame, rate) : null;
      const similarity = referencePitch !== null && pitch !== null ? pitchSimilarity(referencePitch, pitch) : 0;
      s.series.tryPush(referencePitch, pitch, similarity, t);
      s.accumulator.accumulate(t, referencePitch, pitch, similarity);
      s.series.snapshot(track, t, t);
      s.accumulator.score();
    }
    ticks.push(performance.now() - start);
    fed += tickSamples;
  }
  const measured = ticks.slice(100).sort((a, b) => a - b);
  return {
    prepassMs,
    prepassWorkerMs,
    frames: track.pitches.length,
    tickMeanMs: measured.reduce((a, b) => a + b, 0) / measured.length,
    tickP50Ms: percentile(measured, 0.5),
    tickP95Ms: percentile(measured, 0.95),
    scores: singers.map((s) => s.accumulator.score()),
  };
};
