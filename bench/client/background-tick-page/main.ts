// The singing screen's work every 33 ms beside the scoring of four singers: each singer's block
// into the analyser's rings, the analyser's two analyses (one per 16 ms) and two shader frame
// updates (one per displayed frame at 60 Hz), measured with the application's own modules.
import { CaptureStore, mixCaptures } from "@/backgrounds/analyser/captureMix";
import { analysisWindow, ReactiveAnalyzer } from "@/backgrounds/analyser/reactiveAnalyzer";
import { advanceFrame, newFloatUniforms, newFrameState, newWaveBytes } from "@/backgrounds/shaders/frameUpdate";
import { createPitchDetector, detectPitch, frameSize, SampleRing } from "@/microphones/pitch";
import { analyzeReferenceTrack, LiveReference, pitchSimilarity, PitchSeries, ScoreAccumulator } from "@/microphones/scoring";
import { sungMelody } from "@/test/signals";

declare global {
  interface Window {
    runBackgroundTickBenchmark: () => Promise<unknown>;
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
const summary = (values: number[]) => {
  const sorted = values.slice(100).sort((a, b) => a - b);
  return { mean: sorted.reduce((a, b) => a + b, 0) / sorted.length, p50: percentile(sorted, 0.5), p95: percentile(sorted, 0.95) };
};

window.runBackgroundTickBenchmark = async () => {
  const reference = { samples: song(120), sampleRate: rate };
  const track = analyzeReferenceTrack(reference);
  const singing = song(60);
  const singers = [0, 1, 2, 3].map(() => ({
    ring: new SampleRing(2 * frameSize),
    frame: new Float32Array(frameSize),
    detector: createPitchDetector(),
    series: new PitchSeries(),
    accumulator: new ScoreAccumulator(track.singableTime),
    store: new CaptureStore(),
  }));
  const live = new LiveReference(reference);
  const analyzer = new ReactiveAnalyzer(80, 1000, 0.012);
  const mix = new Float32Array(analysisWindow);
  const frame = { state: newFrameState(), uniforms: newFloatUniforms(), wave: newWaveBytes() };
  const tickSamples = Math.round(0.033 * rate);
  const whole: number[] = [];
  const background: number[] = [];
  let fed = 0;
  for (let tick = 0; tick < 1500; tick++) {
    const t = (fed + tickSamples) / rate;
    const start = performance.now();
    const referencePitch = live.pitchAt(t, 0);
    for (const s of singers) {
      const block = singing.subarray(fed, fed + tickSamples);
      s.ring.push(block);
      const pitch = s.ring.readMostRecent(s.frame) ? detectPitch(s.detector, s.frame, rate) : null;
      const similarity = referencePitch !== null && pitch !== null ? pitchSimilarity(referencePitch, pitch) : 0;
      s.series.tryPush(referencePitch, pitch, similarity, t);
      s.accumulator.accumulate(t, referencePitch, pitch, similarity);
      s.series.snapshot(track, t, t);
      s.accumulator.score();
    }
    const backgroundStart = performance.now();
    for (const s of singers) s.store.push(singing.subarray(fed, fed + tickSamples), rate);
    let output = null;
    for (let i = 0; i < 2; i++) {
      const { contributed, rate: mixRate } = mixCaptures(singers.map((s) => s.store), mix);
      if (contributed > 0) output = analyzer.analyze(mix, mixRate);
    }
    for (let i = 0; i < 2; i++) advanceFrame(frame.state, frame.uniforms, frame.wave, 1 / 60, true, output);
    const end = performance.now();
    whole.push(end - start);
    background.push(end - backgroundStart);
    fed += tickSamples;
  }
  return { whole: summary(whole), background: summary(background), volume: frame.uniforms.uVolume.value };
};
