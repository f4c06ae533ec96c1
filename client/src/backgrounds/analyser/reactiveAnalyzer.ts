// The singers' voices as a few slowly varying features (level, three bands, brightness, pitch,
// energy, a hue phase, a flow angle and a short waveform) that the shader backgrounds follow.
// One FFT of 1024 points per analysis; every array is made once, in the constructor.
import type { AnalyserOutput } from "@/records/backgrounds";

export const analysisWindow = 1024;
export const waveLength = 256;
/** The timer period, also the fixed step of every smoothing formula. */
export const analysisStepMs = 16;
const step = analysisStepMs / 1000;

const lowMidEdgeHz = 250;
const midHighEdgeHz = 2000;
const fastFactor = 0.35;
const bandGain = 8;
const levelGain = 6;
const levelBandTau = 0.3;
const centroidPitchTau = 0.7;
const energyTau = 0.4;
const hueBasePeriod = 14;
const huePitchGain = 1.2;
const hueLevelGain = 0.6;
const flowBasePeriod = 30;
const flowCentroidGain = 1.2;
const flowEnergyGain = 0.7;
const neutral = 0.5;

export type { AnalyserOutput };

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);
const alpha = (tau: number) => 1 - Math.exp(-step / Math.max(0.000001, tau));

export class ReactiveAnalyzer {
  private readonly window = new Float32Array(analysisWindow);
  private readonly re = new Float32Array(analysisWindow);
  private readonly im = new Float32Array(analysisWindow);
  private readonly output: AnalyserOutput = {
    volume: 0,
    low: 0,
    mid: 0,
    high: 0,
    centroid: neutral,
    pitch: neutral,
    energy: 0,
    hue: 0,
    flow: 0,
    wave: new Float32Array(waveLength),
  };
  private rmsFast = 0;
  private centroidFast = 0;
  private lowFast = 0;
  private midFast = 0;
  private highFast = 0;
  private pitchFast = neutral;
  private volumeSlow = 0;
  private lowSlow = 0;
  private midSlow = 0;
  private highSlow = 0;
  private energySlow = 0;
  private centroidSlow = neutral;
  private pitchSlow = neutral;
  private huePhase = 0;
  private flowAngle = 0;

  constructor(
    private readonly minPitchHz: number,
    private readonly maxPitchHz: number,
    private readonly rmsGate: number,
  ) {
    for (let i = 0; i < analysisWindow; i++) this.window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (analysisWindow - 1));
  }

  analyze(block: ArrayLike<number>, sampleRate: number): AnalyserOutput {
    if (block.length !== analysisWindow) throw new Error(`ReactiveAnalyzer expected ${analysisWindow} samples`);
    const { re, im } = this;
    let squares = 0;
    for (let i = 0; i < analysisWindow; i++) {
      const x = block[i]!;
      squares += x * x;
      re[i] = x * this.window[i]!;
      im[i] = 0;
    }
    const rms = Math.sqrt(squares / analysisWindow);
    fft(re, im);

    const half = analysisWindow / 2;
    let lowSum = 0;
    let midSum = 0;
    let highSum = 0;
    let lowCount = 0;
    let midCount = 0;
    let highCount = 0;
    let weighted = 0;
    let total = 0;
    let loudest = 0;
    let loudestBin = 0;
    for (let n = 0; n < half; n++) {
      const magnitude = Math.hypot(re[n]!, im[n]!) / half;
      const frequency = (n * sampleRate) / analysisWindow;
      if (frequency < lowMidEdgeHz) {
        lowSum += magnitude;
        lowCount++;
      } else if (frequency < midHighEdgeHz) {
        midSum += magnitude;
        midCount++;
      } else {
        highSum += magnitude;
        highCount++;
      }
      weighted += frequency * magnitude;
      total += magnitude;
      if (magnitude > loudest) {
        loudest = magnitude;
        loudestBin = n;
      }
    }
    const centroid = total <= 0.000001 ? 0 : clamp01(weighted / total / (sampleRate / 2));
    const band = (sum: number, count: number) => (count === 0 ? 0 : clamp01((sum / count) * bandGain));
    const level = clamp01(rms * levelGain);

    this.rmsFast += fastFactor * (level - this.rmsFast);
    this.centroidFast += fastFactor * (centroid - this.centroidFast);
    this.lowFast += fastFactor * (band(lowSum, lowCount) - this.lowFast);
    this.midFast += fastFactor * (band(midSum, midCount) - this.midFast);
    this.highFast += fastFactor * (band(highSum, highCount) - this.highFast);

    let pitched = false;
    if (loudest > 0 && rms > this.rmsGate) {
      const f = (loudestBin * sampleRate) / analysisWindow;
      if (f >= this.minPitchHz && f <= this.maxPitchHz) {
        const p = clamp01((f - this.minPitchHz) / (this.maxPitchHz - this.minPitchHz));
        this.pitchFast += fastFactor * (p - this.pitchFast);
        pitched = true;
      }
    }

    const aBand = alpha(levelBandTau);
    const aSlow = alpha(centroidPitchTau);
    this.volumeSlow += aBand * (this.rmsFast - this.volumeSlow);
    this.lowSlow += aBand * (this.lowFast - this.lowSlow);
    this.midSlow += aBand * (this.midFast - this.midSlow);
    this.highSlow += aBand * (this.highFast - this.highSlow);
    this.centroidSlow += aSlow * (this.centroidFast - this.centroidSlow);
    if (pitched) this.pitchSlow += aSlow * (this.pitchFast - this.pitchSlow);
    const energyTarget = clamp01(0.7 * this.volumeSlow + 0.3 * (this.midSlow + this.highSlow));
    this.energySlow += alpha(energyTau) * (energyTarget - this.energySlow);
    this.huePhase += step * (1 / hueBasePeriod) * (1 + huePitchGain * (this.pitchSlow - neutral) + hueLevelGain * this.volumeSlow);
    this.flowAngle += step * ((2 * Math.PI) / flowBasePeriod) * (1 + flowCentroidGain * (this.centroidSlow - neutral) + flowEnergyGain * this.energySlow);

    reduceWave(block, this.output.wave);
    const out = this.output;
    out.volume = this.volumeSlow;
    out.low = this.lowSlow;
    out.mid = this.midSlow;
    out.high = this.highSlow;
    out.centroid = this.centroidSlow;
    out.pitch = this.pitchSlow;
    out.energy = this.energySlow;
    out.hue = this.huePhase;
    out.flow = this.flowAngle;
    return out;
  }
}

/** Each output is the mean of its share of the input (4 samples for a full block). */
export function reduceWave(input: ArrayLike<number>, output: Float32Array): void {
  const n = input.length;
  const m = output.length;
  if (n < m) {
    for (let i = 0; i < m; i++) output[i] = i < n ? input[i]! : 0;
    return;
  }
  const size = Math.floor(n / m);
  for (let i = 0; i < m; i++) {
    const start = i * size;
    const end = i === m - 1 ? n : start + size;
    let sum = 0;
    for (let j = start; j < end; j++) sum += input[j]!;
    output[i] = sum / (end - start);
  }
}

/** In-place radix-2 FFT; the length must be a power of two. */
export function fft(re: Float32Array, im: Float32Array): void {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      const tr = re[i]!;
      re[i] = re[j]!;
      re[j] = tr;
      const ti = im[i]!;
      im[i] = im[j]!;
      im[j] = ti;
    }
  }
  for (let length = 2; length <= n; length <<= 1) {
    const angle = (-2 * Math.PI) / length;
    const wRe = Math.cos(angle);
    const wIm = Math.sin(angle);
    const halfLength = length >> 1;
    for (let start = 0; start < n; start += length) {
      let curRe = 1;
      let curIm = 0;
      for (let k = 0; k < halfLength; k++) {
        const a = start + k;
        const b = a + halfLength;
        const tRe = re[b]! * curRe - im[b]! * curIm;
        const tIm = re[b]! * curIm + im[b]! * curRe;
        re[b] = re[a]! - tRe;
        im[b] = im[a]! - tIm;
        re[a] = re[a]! + tRe;
        im[a] = im[a]! + tIm;
        const nextRe = curRe * wRe - curIm * wIm;
        curIm = curRe * wIm + curIm * wRe;
        curRe = nextRe;
      }
    }
  }
}
